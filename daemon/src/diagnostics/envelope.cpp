#include "daemon/src/diagnostics/envelope.hpp"

#include <fmt/format.h>

namespace halvane::diagnostics {
namespace {

std::string dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string auth_header(const Dsn& dsn) {
  return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}", dsn.public_key, kClientName);
}

EnvelopeRequest make_envelope_request(const Event& event, const Dsn& dsn,
                                      std::chrono::system_clock::time_point sent_at) {
  const std::string payload = dump(event_payload(event));
  const nlohmann::json header = {
      {"event_id", event.event_id}, {"dsn", dsn.text}, {"sent_at", log::rfc3339_utc(sent_at)}};
  const nlohmann::json item_header = {{"type", "event"}, {"length", payload.size()}};
  return {dsn.envelope_url(), auth_header(dsn),
          dump(header) + "\n" + dump(item_header) + "\n" + payload + "\n"};
}

}  // namespace halvane::diagnostics
