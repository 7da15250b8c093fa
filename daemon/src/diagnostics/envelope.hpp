#pragma once
// The HTTP request that carries one event to the crash-report service as a
// Sentry envelope: envelope header, item header and payload, one line each.

#include <chrono>
#include <string>
#include <string_view>

#include "daemon/src/diagnostics/dsn.hpp"
#include "daemon/src/diagnostics/event.hpp"

namespace halvane::diagnostics {

inline constexpr std::string_view kClientName = "halvane-daemon/2.0.15";
inline constexpr std::string_view kEnvelopeContentType = "application/x-sentry-envelope";

struct EnvelopeRequest {
  std::string url;          // the DSN's envelope URL
  std::string auth_header;  // the value of X-Sentry-Auth
  std::string body;
};

// "Sentry sentry_version=7, sentry_key=<key>, sentry_client=halvane-daemon/2.0.15"
std::string auth_header(const Dsn& dsn);

// Invalid UTF-8 in the event's texts is replaced, never an error.
EnvelopeRequest make_envelope_request(const Event& event, const Dsn& dsn,
                                      std::chrono::system_clock::time_point sent_at);

}  // namespace halvane::diagnostics
