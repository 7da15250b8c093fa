/*
 * Converts between a store's map and its file text, passing parser errors on and refusing valid
 * JSON such as "[1]".
 */
#include "webshell/plugins/store_file.hpp"

namespace halvane::webshell::store {

Result<Json> read_store_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return fail("not a JSON object");
  return std::move(*parsed);
}

std::string write_store_text(const Json& map) { return json::dump_pretty(map); }

}  // namespace halvane::webshell::store
