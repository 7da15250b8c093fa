#include "vpn/openvpn/config_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>

namespace halvane::daemon {
namespace {

constexpr std::array<std::string_view, 11> kScriptOptions = {"up",
                                                             "down",
                                                             "route-up",
                                                             "route-pre-down",
                                                             "ipchange",
                                                             "tls-verify",
                                                             "auth-user-pass-verify",
                                                             "client-connect",
                                                             "client-disconnect",
                                                             "learn-address",
                                                             "plugin"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The parameters of one configuration line as OpenVPN reads them: separated by white space, a
// parameter may be quoted with "..." (backslash escapes inside) or '...' (none), a backslash
// outside single quotes takes the next character as it is, a parameter starting with "#" or ";"
// begins a comment, and the line ends at a NUL byte.
std::vector<std::string> openvpn_parameters(std::string_view line) {
  enum class State { Between, Unquoted, Quoted, SingleQuoted };
  std::vector<std::string> out;
  std::string current;
  State state = State::Between;
  bool escaped = false;
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (const char c : line.substr(0, line.find('\0'))) {
    if (!escaped && c == '\\' && state != State::SingleQuoted) {
      escaped = true;
      if (state == State::Between) state = State::Unquoted;
      continue;
    }
    switch (state) {
      case State::Between:
        if (is_space(c)) break;
        if (!escaped && (c == '#' || c == ';')) return out;
        if (!escaped && c == '"') {
          state = State::Quoted;
        } else if (!escaped && c == '\'') {
          state = State::SingleQuoted;
        } else {
          current += c;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (!escaped && is_space(c)) {
          out.push_back(std::move(current));
          current.clear();
          state = State::Between;
        } else {
          current += c;
        }
        break;
      case State::Quoted:
      case State::SingleQuoted:
        if (!escaped && c == (state == State::Quoted ? '"' : '\'')) {
          out.push_back(std::move(current));
          current.clear();
          state = State::Between;
        } else {
          current += c;
        }
        break;
    }
    escaped = false;
  }
  if (state != State::Between) out.push_back(std::move(current));
  return out;
}

// Every capture of `pattern` matched at the start of a line of `text`.
std::vector<std::string> line_start_captures(std::string_view text, const std::regex& pattern) {
  std::vector<std::string> captures;
  for (size_t start = 0; start <= text.size();) {
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), match, pattern,
                          std::regex_constants::match_continuous)) {
      captures.push_back(match[1].str());
    }
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return captures;
}

Protocol protocol_of(std::string_view word) {
  const std::string name = lower(word);
  return name == "tcp" || name == "tcp-client" || name == "tcp4" || name == "tcp6" ? Protocol::Tcp
                                                                                   : Protocol::Udp;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

}  // namespace

RemoteAddresses parse_remote_addresses(std::string_view text) {
  static const std::regex kIpv4(R"(remote\s+(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
  static const std::regex kIpv6(R"(remote\s+([0-9a-fA-F:]+(?:%[0-9a-zA-Z]+)?))");
  RemoteAddresses addresses;
  for (const std::string& capture : line_start_captures(text, kIpv4)) {
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(capture, ec);
    if (!ec) addresses.ipv4.push_back(address);
  }
  for (const std::string& capture : line_start_captures(text, kIpv6)) {
    // A zone suffix is no plain address.
    if (capture.find('.') != std::string::npos || capture.find('%') != std::string::npos) continue;
    asio::error_code ec;
    const auto address = asio::ip::make_address_v6(capture, ec);
    if (!ec) addresses.ipv6.push_back(address);
  }
  return addresses;
}

ServerEndpoint parse_port_and_protocol(std::string_view text) {
  ServerEndpoint endpoint;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim(raw);
    if (line.starts_with("remote ")) {
      const auto parts = words(line);
      if (parts.size() >= 3) {
        if (const auto port = parse_port(parts[2])) endpoint.port = *port;
      }
      if (parts.size() >= 4) endpoint.protocol = protocol_of(parts[3]);
    } else if (line.starts_with("proto ")) {
      const auto parts = words(line);
      if (parts.size() >= 2) endpoint.protocol = protocol_of(parts[1]);
    }
  }
  return endpoint;
}

Status check_config_safety(std::string_view text) {
  std::istringstream lines{std::string(text)};
  int number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    std::vector<std::string> parts = openvpn_parameters(raw);
    // "setenv opt" in front of an option only makes OpenVPN ignore it when it does not know it.
    while (parts.size() >= 2 && lower(parts[0]) == "setenv" && parts[1] == "opt") {
      parts.erase(parts.begin(), parts.begin() + 2);
    }
    if (parts.empty()) continue;
    std::string_view option = parts[0];
    if (option.starts_with("--")) option.remove_prefix(2);
    const std::string name = lower(option);
    if (std::find(kScriptOptions.begin(), kScriptOptions.end(), name) != kScriptOptions.end()) {
      return fail(
          fmt::format("Config refused: \"{}\" on line {} would make OpenVPN run a script or load a plugin",
                      name, number));
    }
    if (name == "script-security" && (parts.size() < 2 || (parts[1] != "0" && parts[1] != "1"))) {
      return fail(fmt::format("Config refused: \"script-security\" on line {} would let OpenVPN run scripts",
                              number));
    }
    // OpenVPN runs route.exe and netsh.exe from the "win-sys" folder.
    if (name == "win-sys" && (parts.size() < 2 || lower(parts[1]) != "env")) {
      return fail(fmt::format(
          "Config refused: \"win-sys\" on line {} would make OpenVPN run system tools from another folder",
          number));
    }
    if (name == "config") {
      return fail(
          fmt::format("Config refused: \"config\" on line {} would load another configuration file", number));
    }
  }
  return {};
}

}  // namespace halvane::daemon
