/*
 * Parses firewall command lines, checks their values and reads or changes a JSON state file to
 * answer them. A command is first logged, then offered to fault injection, and then dispatched by
 * its words to a function that returns text and an exit code instead of printing. Commands that
 * change state do so inside an update_state callback, while the show commands read a copy and
 * format it. Values are checked before a rule or policy is written, so the formatting code can
 * rely on the stored spellings. The log is a second file, which can be read back as argument
 * lists.
 */
#include "tools/netsh_advfirewall.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "fmt/format.h"
#include "winsim/faults.hpp"
#include "winsim/messages.hpp"
#include "winsim/state.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

// These lower-case names are the keys in the state file and, with "profile" appended, the words
// accepted on the command line. Their order is the order in which "allprofiles" is shown.
constexpr std::array<std::string_view, 3> kProfiles = {"domain", "private", "public"};
constexpr std::string_view kRuleLine =
    "----------------------------------------------------------------------\n";

constexpr std::string_view kNoRulesMatch = "\nNo rules match the specified criteria.\n\n";
constexpr std::string_view kMissingParameter =
    "One or more essential parameters were not entered.\nVerify the required parameters, and reenter "
    "them.\n\n";
constexpr std::string_view kInvalidValue = "A specified value is not valid.\n\n";
constexpr std::string_view kInvalidAddress = "A specified IP address or address keyword is not valid.\n\n";
constexpr std::string_view kInvalidPort = "A specified port value is not valid.\n\n";
constexpr std::string_view kInvalidProtocol = "A specified protocol value is not valid.\n\n";

// Input must have bare "\n" line ends and pass through here once; a second pass would turn "\r\n"
// into "\r\r\n".
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

NetshOutput ok(std::string_view text = "Ok.\n\n") { return {0, crlf(text), {}}; }
// A refusal goes to standard output like a success, and only the exit code tells them apart.
// Injected faults and state failures use err instead.
NetshOutput refused(std::string_view text) { return {1, crlf(text), {}}; }

NetshOutput not_found(const std::vector<std::string>& args) {
  return refused("The following command was not found: " + join_words(args) + ".\n");
}

// Logging is best effort: a directory or file that cannot be created leaves the command unrecorded
// but does not stop it.
void record_command(const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir(), ec);
  // Compact output escapes a newline inside an argument, so one command stays on one line. The
  // replace handler substitutes bytes that are not valid UTF-8, where the default handler would
  // throw.
  const std::string line = Json(args).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const std::filesystem::path path = state_dir() / kNetshCommandsFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: appends of whole lines do not interleave.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// --- Values -----------------------------------------------------------------------------------

const std::map<std::string, std::string>& inbound_words() {
  // Keys are in lower case because set_profiles lowers its input before the lookup; the values are
  // the spellings that are stored and later shown.
  static const std::map<std::string, std::string> words = {{"blockinbound", "BlockInbound"},
                                                           {"blockinboundalways", "BlockInboundAlways"},
                                                           {"allowinbound", "AllowInbound"},
                                                           {"notconfigured", "NotConfigured"}};
  return words;
}

const std::map<std::string, std::string>& outbound_words() {
  static const std::map<std::string, std::string> words = {{"allowoutbound", "AllowOutbound"},
                                                           {"blockoutbound", "BlockOutbound"},
                                                           {"notconfigured", "NotConfigured"}};
  return words;
}

// inet_pton needs a terminated string, which a string_view does not promise, hence the copy. The
// 16 bytes hold an IPv6 address; an IPv4 address fills the first four.
bool is_address(std::string_view text, int family) {
  const std::string copy(text);
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(family, copy.c_str(), buffer.data()) == 1;
}

std::optional<int> address_family(std::string_view text) {
  if (is_address(text, AF_INET)) return AF_INET;
  if (is_address(text, AF_INET6)) return AF_INET6;
  return std::nullopt;
}

std::array<unsigned char, 16> address_bytes(std::string_view text, int family) {
  const std::string copy(text);
  std::array<unsigned char, 16> buffer{};
  ::inet_pton(family, copy.c_str(), buffer.data());
  return buffer;
}

// The whole text must be decimal digits with a value up to and including max. from_chars skips no
// spaces and takes no sign here, stops at the first other character, and reports an overflow
// through ec, so "80x", " 80" and "-1" all give nullopt.
std::optional<unsigned> parse_number(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

// One element of an address list: an address, a subnet (prefix length or
// IPv4 mask) or a range of one family whose start is not above its end.
bool is_address_element(std::string_view element) {
  if (const auto slash = element.find('/'); slash != std::string_view::npos) {
    const auto family = address_family(element.substr(0, slash));
    if (!family) return false;
    const std::string_view suffix = element.substr(slash + 1);
    if (parse_number(suffix, *family == AF_INET ? 32 : 128)) return true;
    return *family == AF_INET && is_address(suffix, AF_INET);
  }
  if (const auto dash = element.find('-'); dash != std::string_view::npos) {
    const std::string_view first = element.substr(0, dash);
    const std::string_view last = element.substr(dash + 1);
    const auto family = address_family(first);
    // Comparing the optionals covers two cases at once: an end that is no address, and an end of
    // the other family.
    if (!family || address_family(last) != family) return false;
    return address_bytes(first, *family) <= address_bytes(last, *family);
  }
  return address_family(element).has_value();
}

// "any", a keyword (remote side only) or a comma-separated list of address elements.
bool is_address_list(std::string_view value, bool remote) {
  static const std::array<std::string_view, 9> kRemoteKeywords = {
      "localsubnet", "dns",      "dhcp",        "wins",         "defaultgateway",
      "internet",    "intranet", "rmtintranet", "ply2renderers"};
  const std::string lower = to_lower(value);
  if (lower == "any") return true;
  if (remote) {
    for (std::string_view keyword : kRemoteKeywords) {
      if (lower == keyword) return true;
    }
  }
  if (value.empty()) return false;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string_view element =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!is_address_element(element)) return false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

// "any" or a comma-separated list of ports and port ranges.
bool is_port_list(std::string_view value) {
  if (to_lower(value) == "any") return true;
  if (value.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view element =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t dash = element.find('-');
    if (dash == std::string_view::npos) {
      if (!parse_number(element, 65535)) return false;
    } else {
      const auto first = parse_number(element.substr(0, dash), 65535);
      const auto last = parse_number(element.substr(dash + 1), 65535);
      // A range may start and end on the same port but not run backwards: "80-80" passes and
      // "90-80" does not.
      if (!first || !last || *first > *last) return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Names come back in lower case, numbers as they were typed. A number is not translated to a name,
// so "6" stays "6" and does not count as "tcp" where add_rule checks ports.
std::optional<std::string> protocol_word(std::string_view value) {
  const std::string lower = to_lower(value);
  if (lower == "any" || lower == "tcp" || lower == "udp" || lower == "icmpv4" || lower == "icmpv6")
    return lower;
  if (parse_number(value, 255)) return std::string(value);
  return std::nullopt;
}

// --- State ------------------------------------------------------------------------------------

Json default_profile() {
  return Json{{"state", "ON"}, {"inbound", "BlockInbound"}, {"outbound", "AllowOutbound"}};
}

// The profile's record, with the Windows defaults for whatever the file does not hold.
Json profile_of(const Json& firewall, std::string_view name) {
  // Stored keys are laid over the defaults, so a record holding just "inbound": "AllowInbound"
  // still yields state "ON" and outbound "AllowOutbound". Callers can therefore read these three
  // keys without checking for them.
  Json profile = default_profile();
  // Both contains checks must come first, because operator[] on a const Json may not be used with
  // a missing key.
  if (firewall.contains("profiles") && firewall["profiles"].contains(name)) {
    for (const auto& [key, value] : firewall["profiles"][std::string(name)].items()) profile[key] = value;
  }
  return profile;
}

// A state without this key counts as being on the public profile.
std::string current_profile(const Json& firewall) {
  return firewall.value("current_profile", std::string("public"));
}

// "domainprofile" -> {"domain"}, "currentprofile" -> the current one, "allprofiles" -> all three.
std::optional<std::vector<std::string>> profiles_named(std::string_view word, const Json& firewall) {
  const std::string lower = to_lower(word);
  if (lower == "allprofiles") return std::vector<std::string>(kProfiles.begin(), kProfiles.end());
  if (lower == "currentprofile") return std::vector<std::string>{current_profile(firewall)};
  for (std::string_view profile : kProfiles) {
    if (lower == std::string(profile) + "profile") return std::vector<std::string>{std::string(profile)};
  }
  return std::nullopt;
}

// The message goes to err, which keeps a state file failure apart from a refused command.
NetshOutput failed_state(const Failure& failure) {
  return {1, {}, crlf("An error occurred while accessing the firewall: " + failure.detail + "\n")};
}

// --- Commands ---------------------------------------------------------------------------------

std::string title_case(std::string_view word) {
  std::string text(word);
  // toupper is undefined for negative values, so the character is cast to unsigned char first.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// The label is padded to 38 columns, so "State" is followed by 33 spaces; a longer label would not
// be cut.
std::string field_line(std::string_view label, std::string_view value) {
  return fmt::format("{:<38}{}\n", label, value);
}

// The state is read before the profile word is resolved, because "currentprofile" depends on it.
// An unreadable file is therefore reported even when the word is unknown. The state and policy
// lines come from the record; the remaining settings are fixed text.
NetshOutput show_profiles(const std::vector<std::string>& args) {
  if (args.size() != 3) return not_found(args);
  auto firewall = read_state(kFirewallFile);
  if (!firewall) return failed_state(firewall.error());
  const auto profiles = profiles_named(args[2], *firewall);
  if (!profiles) return not_found(args);
  std::string text;
  for (const std::string& name : *profiles) {
    const Json profile = profile_of(*firewall, name);
    text += "\n" + title_case(name) + " Profile Settings: \n";
    text += kRuleLine;
    text += field_line("State", profile["state"].get<std::string>());
    text += field_line("Firewall Policy",
                       profile["inbound"].get<std::string>() + "," + profile["outbound"].get<std::string>());
    text += field_line("LocalFirewallRules", "N/A (GPO-store only)");
    text += field_line("LocalConSecRules", "N/A (GPO-store only)");
    text += field_line("InboundUserNotification", "Disable");
    text += field_line("RemoteManagement", "Disable");
    text += field_line("UnicastResponseToMulticast", "Enable");
    text += "\nLogging:\n";
    text += field_line("LogAllowedConnections", "Disable");
    text += field_line("LogDroppedConnections", "Disable");
    text += field_line("FileName", "%systemroot%\\system32\\LogFiles\\Firewall\\pfirewall.log");
    text += field_line("MaxFileSize", "4096");
    text += "\n";
  }
  return ok(text + "Ok.\n\n");
}

NetshOutput set_profiles(const std::vector<std::string>& args) {
  if (args.size() < 3) return not_found(args);
  // The expected form is "advfirewall set <profile word> firewallpolicy <inbound>,<outbound>",
  // five arguments in all. Another setting in the fourth place gets the same answer as a missing
  // one.
  if (args.size() != 5 || to_lower(args[3]) != "firewallpolicy") return refused(kMissingParameter);
  const std::string& policy = args[4];
  // The split is at the first comma and both halves must be known words.
  // "blockinbound,allowoutbound" is stored as BlockInbound and AllowOutbound; a space after the
  // comma or a second comma makes the outbound lookup fail.
  const size_t comma = policy.find(',');
  if (comma == std::string::npos) return refused(kInvalidValue);
  const auto inbound = inbound_words().find(to_lower(policy.substr(0, comma)));
  const auto outbound = outbound_words().find(to_lower(policy.substr(comma + 1)));
  if (inbound == inbound_words().end() || outbound == outbound_words().end()) return refused(kInvalidValue);

  // Carries an unknown profile word out of the callback, which returns success without a change in
  // that case. Returning a failure would have it reported as a state error instead of an unknown
  // command.
  bool known_profile = true;
  auto changed = update_state(kFirewallFile, [&](Json& firewall) -> Outcome<void> {
    const auto profiles = profiles_named(args[2], firewall);
    if (!profiles) {
      known_profile = false;
      return {};
    }
    for (const std::string& name : *profiles) {
      // Starting from profile_of writes a complete record, including the state, even when the file
      // had nothing for this profile.
      Json profile = profile_of(firewall, name);
      profile["inbound"] = inbound->second;
      profile["outbound"] = outbound->second;
      firewall["profiles"][name] = profile;
    }
    return {};
  });
  if (!changed) return failed_state(changed.error());
  if (!known_profile) return not_found(args);
  return ok();
}

// The key=value arguments after "rule"; keys in lower case. nullopt on an
// argument without "=", an unknown key or a key given twice.
std::optional<std::map<std::string, std::string>> rule_parameters(
    const std::vector<std::string>& args, std::initializer_list<std::string_view> known) {
  std::map<std::string, std::string> parameters;
  // The first four arguments are "advfirewall firewall <verb> rule"; dispatch has checked that
  // they are there.
  for (size_t i = 4; i < args.size(); ++i) {
    // The first "=" ends the key, so "name=a=b" gives the value "a=b". An empty value is let
    // through and left to the caller.
    const size_t equals = args[i].find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = to_lower(args[i].substr(0, equals));
    bool is_known = false;
    for (std::string_view name : known) is_known = is_known || key == name;
    if (!is_known || !parameters.emplace(key, args[i].substr(equals + 1)).second) return std::nullopt;
  }
  return parameters;
}

// The rule is built and checked completely before the state is touched, so a refused command
// leaves no trace there. With several bad values, the order of the checks decides which message
// appears.
NetshOutput add_rule(const std::vector<std::string>& args) {
  const auto parameters = rule_parameters(args, {"name", "dir", "action", "protocol", "remoteip",
                                                 "remoteport", "localip", "localport", "enable"});
  if (!parameters) return refused(kInvalidValue);
  const auto value = [&](const std::string& key) -> std::optional<std::string> {
    const auto it = parameters->find(key);
    if (it == parameters->end()) return std::nullopt;
    return it->second;
  };
  if (!value("name") || !value("dir") || !value("action")) return refused(kMissingParameter);
  // The name "all" is reserved because delete_rule and show_rule take it to mean every rule.
  if (value("name")->empty() || to_lower(*value("name")) == "all") return refused(kInvalidValue);

  Json rule = Json::object();
  rule["name"] = *value("name");
  const std::string dir = to_lower(*value("dir"));
  const std::string action = to_lower(*value("action"));
  if (dir != "in" && dir != "out") return refused(kInvalidValue);
  if (action != "allow" && action != "block" && action != "bypass") return refused(kInvalidValue);
  rule["dir"] = dir;
  rule["action"] = action;
  std::string protocol = "any";
  if (const auto given = value("protocol")) {
    const auto word = protocol_word(*given);
    if (!word) return refused(kInvalidProtocol);
    protocol = *word;
  }
  rule["protocol"] = protocol;
  // The flag lets remoteip use the address keywords, which localip may not. A key that was not
  // given is left out of the rule, and rule_text then shows it as "Any".
  for (const auto& [key, remote] : {std::pair{"remoteip", true}, std::pair{"localip", false}}) {
    if (const auto given = value(key)) {
      if (!is_address_list(*given, remote)) return refused(kInvalidAddress);
      rule[key] = *given;
    }
  }
  for (const char* key : {"remoteport", "localport"}) {
    if (const auto given = value(key)) {
      // Ports need tcp or udp, so the protocol is settled above. Even "remoteport=any" is refused
      // when the protocol was left out, since it is then "any".
      if (!is_port_list(*given) || (protocol != "tcp" && protocol != "udp")) return refused(kInvalidPort);
      rule[key] = *given;
    }
  }
  const std::string enable = to_lower(value("enable").value_or("yes"));
  if (enable != "yes" && enable != "no") return refused(kInvalidValue);
  rule["enable"] = enable;

  auto changed = update_state(kFirewallFile, [&](Json& firewall) -> Outcome<void> {
    // push_back turns a missing "rules" entry into an array. Names need not be unique: adding the
    // same name twice keeps two rules.
    firewall["rules"].push_back(rule);
    return {};
  });
  if (!changed) return failed_state(changed.error());
  return ok();
}

// Names match without regard to case, and a rule without a name compares as the empty string.
bool rule_named(const Json& rule, std::string_view name) {
  return iequals(rule.value("name", std::string()), name);
}

NetshOutput delete_rule(const std::vector<std::string>& args) {
  const auto parameters = rule_parameters(args, {"name"});
  if (!parameters) return refused(kInvalidValue);
  if (!parameters->contains("name")) return refused(kMissingParameter);
  const std::string& name = parameters->at("name");
  size_t deleted = 0;
  auto changed = update_state(kFirewallFile, [&](Json& firewall) -> Outcome<void> {
    // Without any rules the count stays 0, which ends in the same answer as a name that matches
    // nothing.
    if (!firewall.contains("rules")) return {};
    // The remaining rules are copied to a new array in their old order, so nothing is erased from
    // the array being walked. With rules "web", "dns" and "Web", name=WEB removes two and keeps
    // "dns".
    Json kept = Json::array();
    for (const Json& rule : firewall["rules"]) {
      if (to_lower(name) == "all" || rule_named(rule, name)) {
        ++deleted;
      } else {
        kept.push_back(rule);
      }
    }
    firewall["rules"] = kept;
    return {};
  });
  if (!changed) return failed_state(changed.error());
  if (deleted == 0) return refused(kNoRulesMatch);
  return ok(fmt::format("\nDeleted {} rule(s).\nOk.\n\n", deleted));
}

std::string rule_text(const Json& rule) {
  // A missing value and "any" in whatever case both become "Any"; other values are shown as
  // stored.
  const auto shown = [&](const char* key) {
    const std::string value = rule.value(key, std::string("any"));
    return to_lower(value) == "any" ? std::string("Any") : value;
  };
  std::string text = "\n" + field_line("Rule Name:", rule.value("name", std::string()));
  text += kRuleLine;
  text += field_line("Enabled:", rule.value("enable", std::string("yes")) == "yes" ? "Yes" : "No");
  text += field_line("Direction:", rule.value("dir", std::string()) == "in" ? "In" : "Out");
  text += field_line("Profiles:", "Domain,Private,Public");
  text += field_line("Grouping:", "");
  text += field_line("LocalIP:", shown("localip"));
  text += field_line("RemoteIP:", shown("remoteip"));
  const std::string protocol = rule.value("protocol", std::string("any"));
  // The port lines appear just for these two protocols, matching the condition under which
  // add_rule accepts ports.
  const bool has_ports = protocol == "tcp" || protocol == "udp";
  text += field_line("Protocol:", protocol == "any" ? "Any"
                                  : has_ports       ? (protocol == "tcp" ? "TCP" : "UDP")
                                                    : protocol);
  if (has_ports) {
    text += field_line("LocalPort:", shown("localport"));
    text += field_line("RemotePort:", shown("remoteport"));
  }
  text += field_line("Edge traversal:", "No");
  text += field_line("Action:", title_case(rule.value("action", std::string())));
  return text;
}

NetshOutput show_rule(const std::vector<std::string>& args) {
  const auto parameters = rule_parameters(args, {"name"});
  if (!parameters) return refused(kInvalidValue);
  if (!parameters->contains("name")) return refused(kMissingParameter);
  const std::string& name = parameters->at("name");
  auto firewall = read_state(kFirewallFile);
  if (!firewall) return failed_state(firewall.error());
  std::string text;
  if (firewall->contains("rules")) {
    for (const Json& rule : (*firewall)["rules"]) {
      if (to_lower(name) == "all" || rule_named(rule, name)) text += rule_text(rule);
    }
  }
  // rule_text never returns an empty string, so empty text means that no rule matched.
  if (text.empty()) return refused(kNoRulesMatch);
  return ok(text + "Ok.\n\n");
}

// The kind of command for fault injection ("netsh advfirewall firewall add"), or empty.
std::string command_kind(const std::vector<std::string>& args) {
  // The kind depends on the leading words alone, so a command can have a kind, and meet its fault,
  // even though dispatch would refuse it.
  if (args.size() >= 2 && (iequals(args[1], "set") || iequals(args[1], "show"))) {
    return "netsh advfirewall " + to_lower(args[1]);
  }
  if (args.size() >= 3 && iequals(args[1], "firewall"))
    return "netsh advfirewall firewall " + to_lower(args[2]);
  return {};
}

NetshOutput dispatch(const std::vector<std::string>& args) {
  if (args.size() >= 2 && iequals(args[1], "show")) return show_profiles(args);
  if (args.size() >= 2 && iequals(args[1], "set")) return set_profiles(args);
  // The verb stands before the word "rule", so both positions are checked before the rule
  // functions read parameters from the fifth argument on.
  if (args.size() >= 4 && iequals(args[1], "firewall") && iequals(args[3], "rule")) {
    if (iequals(args[2], "add")) return add_rule(args);
    if (iequals(args[2], "delete")) return delete_rule(args);
    if (iequals(args[2], "show")) return show_rule(args);
  }
  return not_found(args);
}

}  // namespace

NetshOutput netsh_advfirewall(const std::vector<std::string>& args) {
  // Recording comes first so that the log also holds commands that a fault or a bad argument makes
  // fail.
  record_command(args);
  std::optional<std::uint32_t> fault = injected_fault("netsh");
  if (const std::string kind = command_kind(args); !kind.empty()) {
    // The general entry is asked first and the specific one second, whether or not the first gave
    // a fault; if both do, the specific one decides the message.
    if (auto specific = injected_fault(kind)) fault = specific;
  }
  // An injected fault ends the command before dispatch, so the state stays as it was. The exit
  // code is 1 whatever the fault's number.
  if (fault) return {1, {}, crlf(system_message(*fault) + "\n\n")};
  return dispatch(args);
}

// Writes the bytes directly because the text already has Windows line ends; write_text would add a
// second "\r".
int run_advfirewall(const std::vector<std::string>& args) {
  const NetshOutput output = netsh_advfirewall(args);
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(output.err.data(), 1, output.err.size(), stderr);
  std::fflush(stderr);
  return output.exit_code;
}

std::vector<std::vector<std::string>> recorded_netsh_commands() {
  std::vector<std::vector<std::string>> commands;
  std::ifstream in(state_dir() / kNetshCommandsFile);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions turns a damaged line into a discarded value, which is not an
    // array and is skipped. A log that does not exist yields an empty list.
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_array()) commands.push_back(entry.get<std::vector<std::string>>());
  }
  return commands;
}

}  // namespace winsim::tools
