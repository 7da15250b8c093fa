/*
 * Serves the netsh interface commands that set or add DNS servers and keeps the result in the
 * simulated network state. run_netsh_interface checks the leading words, asks for an injected
 * fault and then passes the remaining arguments to set_dns or add_dns. Those bind the arguments to
 * parameter names, check the address and hand a small change function to change_dns, through which
 * both do their writing. Success prints nothing and returns 0; a refusal goes to stderr and an
 * unknown command to stdout, both with exit code 1.
 */
#include "tools/netsh_interface.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/console.hpp"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/ip_text.hpp"
#include "winsim/messages.hpp"
#include "winsim/network.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

constexpr std::string_view kBadInterface =
    "The filename, directory name, or volume label syntax is incorrect.";

// A refusal under the tool's own rules, with its finished text. It is kept apart from the errors
// of the state update, whose codes still have to go through system_message.
struct Refused {
  std::string message;
};

// Returns the exit code 1 so that callers can print and leave in one statement.
int refuse(std::string_view message) {
  write_text(stderr, std::string(message) + "\n\n");
  return 1;
}

// Assigns positional and "key=value" arguments to the parameter names in order.
std::optional<std::map<std::string, std::string>> bind(std::span<const std::string> args,
                                                       const std::vector<std::string_view>& names) {
  std::map<std::string, std::string> bound;
  std::size_t next = 0;
  for (const std::string& arg : args) {
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      const std::string key = to_lower(arg.substr(0, eq));
      bool known = false;
      for (std::string_view name : names) known = known || name == key;
      // An argument with an unknown key falls through and is taken as a positional value with its
      // whole text, "=" included.
      if (known) {
        // A repeated key replaces the earlier value, even one that was bound by position.
        bound[key] = arg.substr(eq + 1);
        continue;
      }
    }
    while (next < names.size() && bound.contains(std::string(names[next]))) ++next;
    // More positional values than free parameters make the whole call invalid.
    if (next == names.size()) return std::nullopt;
    bound[std::string(names[next++])] = arg;
  }
  return bound;
}

// Reads a position counted from 1. The whole text must be the number, so "", "0", "-1", "2x" and a
// value too large for int all give nullopt.
std::optional<int> parse_index(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// Runs `change` on the interface's DNS record of the family; the tool's exit code.
int change_dns(const std::string& name, bool v6,
               const std::function<std::optional<Refused>(Json& dns)>& change) {
  // Carries a refusal out of the update callback. The callback itself reports success in that
  // case, so `done` is left to mean failures of the update.
  std::optional<Refused> refused;
  auto done = network::update([&](Json& interfaces) -> Outcome<void> {
    Json* entry = network::find_by_name(interfaces, name);
    const std::string family(network::family_key(v6));
    // An interface that lacks this family gets the same message as one that does not exist.
    if (entry == nullptr || !entry->contains(family)) {
      refused = Refused{std::string(kBadInterface)};
      return {};
    }
    Json& dns = (*entry)["dns"][family];
    // The first access to a family's record finds nothing there, so it is seeded as dhcp with an
    // empty list. The change functions can then rely on "servers" being an array.
    if (!dns.contains("servers")) dns = {{"source", "dhcp"}, {"servers", Json::array()}};
    refused = change(dns);
    return {};
  });
  // A failed update comes first, because then nothing was stored whatever the callback decided.
  if (!done) return refuse(system_message(done.error().code));
  if (refused) return refuse(refused->message);
  return 0;
}

// Accepts an address of the wanted family alone, so a valid IPv6 address is refused for ipv4.
// `canonical` is written on success only, and it is this form that is stored and compared.
std::optional<Refused> check_address(const std::string& text, bool v6, std::string& canonical) {
  const auto ip = parse_ip(text);
  if (!ip || ip->v6 != v6) return Refused{"'" + text + "' is not an acceptable value for address."};
  canonical = format_ip(*ip);
  return std::nullopt;
}

int set_dns(std::span<const std::string> args, bool v6) {
  // The order of the names is the order of the positional arguments. register and validate are
  // accepted here but their values are not read.
  auto bound = bind(args, {"name", "source", "address", "register", "validate"});
  if (!bound || !bound->contains("name") || !bound->contains("source")) {
    return refuse("The syntax supplied for this command is not valid. Check help for the correct syntax.");
  }
  const std::string source = to_lower((*bound)["source"]);
  // Handled before the address is looked at, so dhcp needs none and ignores one that is given. It
  // also empties the server list.
  if (source == "dhcp") {
    return change_dns((*bound)["name"], v6, [](Json& dns) -> std::optional<Refused> {
      dns = {{"source", "dhcp"}, {"servers", Json::array()}};
      return std::nullopt;
    });
  }
  if (source != "static" || !bound->contains("address")) {
    return refuse("The syntax supplied for this command is not valid. Check help for the correct syntax.");
  }
  std::string address;
  if (auto refused = check_address((*bound)["address"], v6, address)) return refuse(refused->message);
  // Replaces the whole list with this one server; further servers come through add_dns.
  return change_dns((*bound)["name"], v6, [&address](Json& dns) -> std::optional<Refused> {
    dns = {{"source", "static"}, {"servers", Json::array({address})}};
    return std::nullopt;
  });
}

int add_dns(std::span<const std::string> args, bool v6) {
  // There is no source here, so the second positional argument is the address, unlike in set_dns.
  auto bound = bind(args, {"name", "address", "index", "validate"});
  if (!bound || !bound->contains("name") || !bound->contains("address")) {
    return refuse("The syntax supplied for this command is not valid. Check help for the correct syntax.");
  }
  std::optional<int> index;
  if (bound->contains("index")) {
    index = parse_index((*bound)["index"]);
    if (!index) return refuse("'" + (*bound)["index"] + "' is not an acceptable value for index.");
  }
  std::string address;
  if (auto refused = check_address((*bound)["address"], v6, address)) return refuse(refused->message);
  return change_dns((*bound)["name"], v6, [&](Json& dns) -> std::optional<Refused> {
    Json& servers = dns["servers"];
    for (const Json& server : servers) {
      // Compares canonical texts, so another spelling of a stored address is still found as a
      // duplicate.
      if (server == address) return Refused{"The object is already in the list."};
    }
    // Turns the index counted from 1 into an offset and caps it at the end of the list. With two
    // servers, index 2 gives offset 1, between them, while index 9 gives min(8, 2) = 2 and
    // appends, as does a missing index.
    const std::size_t at =
        index ? std::min<std::size_t>(static_cast<std::size_t>(*index - 1), servers.size()) : servers.size();
    servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(at), address);
    // Adding a server to an interface on dhcp makes it static.
    dns["source"] = "static";
    return std::nullopt;
  });
}

}  // namespace

int run_netsh_interface(std::span<const std::string> args) {
  // Repeats the words as typed, since the lower-cased copies are made separately below.
  auto not_found = [&args] {
    std::string joined = "interface";
    for (const std::string& arg : args) joined += " " + arg;
    write_text(stdout, "The following command was not found: " + joined + ".\n");
    return 1;
  };
  // Guards the reads of args[0] to args[2] and the subspan(3) at the end.
  if (args.size() < 3) return not_found();
  const std::string context = to_lower(args[0]);
  const std::string verb = to_lower(args[1]);
  const std::string object = to_lower(args[2]);
  if (context != "ip" && context != "ipv4" && context != "ipv6") return not_found();
  if (object != "dns" && object != "dnsservers" && object != "dnsserver") return not_found();
  if (verb != "set" && verb != "add") return not_found();
  // The key always ends in "dns", whichever spelling of the object was used, but keeps the context
  // as given, so "ip" and "ipv4" are separate faults. It is asked before the arguments are bound
  // and therefore wins over a syntax error.
  if (auto fault = injected_fault("netsh interface " + context + " " + verb + " dns")) {
    return refuse(system_message(*fault));
  }
  const bool v6 = context == "ipv6";
  return verb == "set" ? set_dns(args.subspan(3), v6) : add_dns(args.subspan(3), v6);
}

}  // namespace winsim::tools
