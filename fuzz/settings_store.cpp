// The settings store's file ("settings.json"). What it reads as the store's map, it writes to
// text that reads back as the same map.

#include "fuzz/check.hpp"
#include "webshell/plugins/store_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  auto map = webshell::store::read_store_text(fuzz::text(data, size));
  if (!map) return 0;
  fuzz::require(map->is_object(), "the store's map is an object");
  auto again = webshell::store::read_store_text(webshell::store::write_store_text(*map));
  fuzz::require(again.has_value(), "a written store reads back");
  fuzz::require(*again == *map, "a written store keeps its keys and values");
  return 0;
}
