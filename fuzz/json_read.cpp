// The strict JSON reader. Whatever it accepts, the writers turn into text that
// it accepts again as the same value.

#include "base/json.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view text = fuzz::text(data, size);
  auto value = json::parse(text);
  if (!value) {
    fuzz::require(value.error().description() == "Invalid JSON", "a refusal says Invalid JSON");
    return 0;
  }
  // Both writers are held to the same round trip, so a fault in just the pretty form is caught as
  // well.
  for (const std::string& written : {json::dump_compact(*value), json::dump_pretty(*value)}) {
    auto again = json::parse(written);
    fuzz::require(again.has_value(), "written JSON reads back");
    // Compares compact text rather than the values, so both sides pass through the same writer.
    fuzz::require(json::dump_compact(*again) == json::dump_compact(*value), "written JSON keeps its value");
  }
  auto object = json::read_object(text);
  // Checks both directions: `[1]` parses but must be refused here, while `{}` must be accepted.
  fuzz::require(object.has_value() == value->is_object(), "read_object accepts exactly the objects");
  if (object) {
    // Asks for each key as several types, so most requests mismatch; the results are dropped
    // because only a crash would count.
    for (const std::string& key : object->keys()) {
      (void)object->get<std::string>(key);
      (void)object->get_optional<std::uint64_t>(key);
      (void)object->get<std::vector<std::string>>(key);
      (void)object->get<std::vector<json::ObjectReader>>(key);
      (void)object->get<double>(key);
    }
  }
  return 0;
}
