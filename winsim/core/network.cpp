/*
 * Keeps the simulated network interfaces as a JSON object in a state file, keyed by interface
 * name. update hands that object to a callback for changing, and interfaces returns a copy for
 * reading; both first drop adapters whose creator has ended, though only update does so in the
 * stored document. The find functions and add_interface work on an object obtained this way, and
 * the pointers found lead into it, so they must not outlive it.
 */
#include "winsim/network.hpp"

#include <algorithm>
#include <fstream>
#include <string>

#include "winsim/text.hpp"

namespace winsim::network {
namespace {

// Whether process `pid` still runs (a zombie has ended).
bool process_runs(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain one, so the last is searched
  // for. The state letter follows it after one blank.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Windows closes every handle of a process that ends, so a WireGuard-NT
// adapter goes with the process that created it, however that ended.
void drop_orphaned_adapters(Json& interfaces) {
  // erase gives the next iterator, so the loop steps forward only past entries it keeps. Entries
  // without an integer creator_pid are kept.
  for (auto it = interfaces.begin(); it != interfaces.end();) {
    const Json* wireguard = it->is_object() && it->contains("wireguard") ? &(*it)["wireguard"] : nullptr;
    if (wireguard != nullptr && wireguard->is_object() && wireguard->contains("creator_pid") &&
        (*wireguard)["creator_pid"].is_number_integer() &&
        !process_runs((*wireguard)["creator_pid"].get<std::int64_t>())) {
      it = interfaces.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

Outcome<void> update(const std::function<Outcome<void>(Json& interfaces)>& change) {
  return update_state(kFile, [&](Json& doc) -> Outcome<void> {
    if (!doc.contains("interfaces") || !doc["interfaces"].is_object()) doc["interfaces"] = Json::object();
    // Done before the callback runs, so a change does not see, or clash with, an adapter that is
    // already gone.
    drop_orphaned_adapters(doc["interfaces"]);
    return change(doc["interfaces"]);
  });
}

Outcome<Json> interfaces() {
  auto doc = read_state(kFile);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->contains("interfaces") || !(*doc)["interfaces"].is_object()) return Json::object();
  Json found = std::move((*doc)["interfaces"]);
  drop_orphaned_adapters(found);
  return found;
}

// The match goes through iequals, so key receives the spelling that is stored, which may differ
// from name. It is left alone when nothing matches.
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

// An entry stored under exactly this name is replaced, so a caller that wants to keep it has to
// look first.
std::uint64_t add_interface(Json& interfaces, std::string_view name, std::string_view guid,
                            std::string_view description) {
  // One more than the highest index in use: with 1 and 4 present the new one is 5, and the gap
  // stays.
  std::uint64_t index = 1;
  for (const auto& [k, value] : interfaces.items())
    index = std::max(index, value.value("index", std::uint64_t{0}) + 1);
  constexpr std::uint64_t kPropVirtual = 53;
  // The interface type fills the top 16 bits and the index starts at bit 24, so index 5 gives
  // 0x0035000005000000.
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

// These must stay the keys that add_interface writes.
std::string_view family_key(bool v6) { return v6 ? "ipv6" : "ipv4"; }

}  // namespace winsim::network
