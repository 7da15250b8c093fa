/*
 * Converts IP addresses between text and bytes, trying IPv4 first and recording the family in v6.
 */
#include "winsim/ip_text.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace winsim {

std::optional<IpBytes> parse_ip(std::string_view text) {
  // inet_pton needs a NUL at the end, which a string_view does not promise.
  const std::string copy(text);
  IpBytes ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string format_ip(const IpBytes& ip) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), text, sizeof(text));
  return text;
}

}  // namespace winsim
