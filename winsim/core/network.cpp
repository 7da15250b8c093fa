#include "winsim/network.hpp"

#include <algorithm>

#include "winsim/text.hpp"

namespace winsim::network {

Outcome<void> update(const std::function<Outcome<void>(Json& interfaces)>& change) {
  return update_state(kFile, [&](Json& doc) -> Outcome<void> {
    if (!doc.contains("interfaces") || !doc["interfaces"].is_object()) doc["interfaces"] = Json::object();
    return change(doc["interfaces"]);
  });
}

Outcome<Json> interfaces() {
  auto doc = read_state(kFile);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->contains("interfaces") || !(*doc)["interfaces"].is_object()) return Json::object();
  return (*doc)["interfaces"];
}

Json* find_by_name(Json& interfaces, std::string_view name, std::string* key) {
  for (auto& [k, value] : interfaces.items()) {
    if (iequals(k, name)) {
      if (key != nullptr) *key = k;
      return &value;
    }
  }
  return nullptr;
}

Json* find_by_luid(Json& interfaces, std::uint64_t luid) {
  for (auto& [k, value] : interfaces.items()) {
    if (value.value("luid", std::uint64_t{0}) == luid) return &value;
  }
  return nullptr;
}

std::uint64_t add_interface(Json& interfaces, std::string_view name, std::string_view guid,
                            std::string_view description) {
  std::uint64_t index = 1;
  for (const auto& [k, value] : interfaces.items())
    index = std::max(index, value.value("index", std::uint64_t{0}) + 1);
  constexpr std::uint64_t kPropVirtual = 53;
  const std::uint64_t luid = (kPropVirtual << 48) | (index << 24);
  const Json family = {{"mtu", 1500}, {"metric", 25}, {"automatic_metric", true}};
  const Json dns = {{"source", "dhcp"}, {"servers", Json::array()}};
  interfaces[std::string(name)] = {{"luid", luid},
                                   {"index", index},
                                   {"guid", guid},
                                   {"description", description},
                                   {"ipv4", family},
                                   {"ipv6", family},
                                   {"addresses", Json::array()},
                                   {"routes", Json::array()},
                                   {"dns", {{"ipv4", dns}, {"ipv6", dns}}}};
  return luid;
}

std::string_view family_key(bool v6) { return v6 ? "ipv6" : "ipv4"; }

}  // namespace winsim::network
