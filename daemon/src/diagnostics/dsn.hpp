#pragma once
// The crash-report service's address (DSN): "scheme://<public key>@<host[:port]>/<project>".

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::diagnostics {

struct Dsn {
  std::string text;    // as given
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string host;  // with ":<port>" when the DSN names one
  std::string path;  // anything between the host and the project, usually empty
  std::string project;

  // "<scheme>://<host><path>/api/<project>/envelope/"
  std::string envelope_url() const;
};

// Fails with "invalid value for DSN" and the reason as its cause.
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace halvane::diagnostics
