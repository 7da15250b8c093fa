/*
 * Keeps a log of window attribute writes in a state file: record_window_write appends an entry
 * under "writes", and window_writes returns them in that order.
 */
#include "winsim/window_attributes.hpp"

namespace winsim {

Outcome<void> record_window_write(std::uintptr_t hwnd, Json write) {
  Json entry = Json::object();
  entry["hwnd"] = hwnd;
  // Copied after hwnd, so a key of the same name in the write would replace it.
  for (auto& [key, value] : write.items()) entry[key] = std::move(value);
  return update_state(kWindowAttributesFile, [&](Json& document) -> Outcome<void> {
    // A missing or wrongly typed list starts afresh as an empty one.
    if (!document.contains("writes") || !document["writes"].is_array()) document["writes"] = Json::array();
    document["writes"].push_back(entry);
    return {};
  });
}

Outcome<std::vector<Json>> window_writes() {
  auto document = read_state(kWindowAttributesFile);
  if (!document) return std::unexpected(document.error());
  std::vector<Json> writes;
  if (document->contains("writes") && (*document)["writes"].is_array()) {
    for (const auto& write : (*document)["writes"]) writes.push_back(write);
  }
  return writes;
}

}  // namespace winsim
