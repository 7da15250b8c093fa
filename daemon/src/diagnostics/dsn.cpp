#include "daemon/src/diagnostics/dsn.hpp"

#include <algorithm>
#include <charconv>

namespace halvane::diagnostics {
namespace {

bool valid_port(std::string_view port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string Dsn::envelope_url() const {
  return scheme + "://" + host + path + "/api/" + project + "/envelope/";
}

Result<Dsn> parse_dsn(std::string_view text) {
  const auto invalid = [](std::string reason) { return fail("invalid value for DSN", std::move(reason)); };
  Dsn dsn;
  dsn.text = text;

  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid("missing scheme");
  dsn.scheme = text.substr(0, scheme_end);
  if (dsn.scheme != "http" && dsn.scheme != "https")
    return invalid("unsupported scheme \"" + dsn.scheme + "\"");
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash)) {
    return invalid("missing public key");
  }
  dsn.public_key = rest.substr(0, std::min(rest.find(':'), at));
  if (dsn.public_key.empty()) return invalid("missing public key");
  rest.remove_prefix(at + 1);

  if (slash == std::string_view::npos) return invalid("missing project");
  const auto host_end = rest.find('/');
  dsn.host = rest.substr(0, host_end);
  const auto colon = dsn.host.find(':');
  if (dsn.host.empty() || colon == 0) return invalid("missing host");
  if (colon != std::string::npos && !valid_port(std::string_view(dsn.host).substr(colon + 1))) {
    return invalid("invalid port");
  }

  const std::string_view path = rest.substr(host_end);
  const auto last_slash = path.rfind('/');
  dsn.path = path.substr(0, last_slash);
  dsn.project = path.substr(last_slash + 1);
  if (dsn.project.empty()) return invalid("missing project");
  if (dsn.project.find_first_of("?#") != std::string::npos) return invalid("unexpected query or fragment");
  return dsn;
}

}  // namespace halvane::diagnostics
