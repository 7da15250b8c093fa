#include "vpn/openvpn/config_file.hpp"

#include <algorithm>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>

#include "vpn/openvpn/config_lines.hpp"
#include "vpn/openvpn/option_allow_list.hpp"

namespace halvane::daemon {
namespace {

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

// Whether every octet of a dotted address is written without a leading zero ("01.2.3.4" is no
// address, whichever way the system's own parser would read it).
bool plain_octets(std::string_view dotted) {
  for (std::size_t start = 0; start <= dotted.size();) {
    const std::size_t end = std::min(dotted.find('.', start), dotted.size());
    if (end - start > 1 && dotted[start] == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

RemoteAddresses parse_remote_addresses(std::string_view text) {
  static const std::regex kIpv4(R"(remote\s+(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
  static const std::regex kIpv6(R"(remote\s+([0-9a-fA-F:]+(?:%[0-9a-zA-Z]+)?))");
  RemoteAddresses addresses;
  for (const std::string& capture : line_start_captures(text, kIpv4)) {
    if (!plain_octets(capture)) continue;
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
  const auto lines = read_config_lines(text);
  if (!lines) return std::unexpected(lines.error());
  for (const ConfigLine& option : *lines) {
    if (auto allowed = check_allowed_option(option); !allowed) return allowed;
  }
  return {};
}

}  // namespace halvane::daemon
