#include "daemon/src/diagnostics/event.hpp"

#include "base/hex.hpp"
#include "daemon/src/diagnostics/system_probe.hpp"

#include <openssl/rand.h>

#include <array>

namespace halvane::diagnostics {

std::string_view event_level_name(EventLevel level) {
  switch (level) {
    case EventLevel::Debug:
      return "debug";
    case EventLevel::Info:
      return "info";
    case EventLevel::Warning:
      return "warning";
    case EventLevel::Error:
      return "error";
    case EventLevel::Fatal:
      return "fatal";
  }
  return "error";
}

std::string new_event_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without randomness an id only needs to be unique enough to tell reports apart.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<unsigned char>(now >> (8 * (i % 8)));
  }
  return hex::encode(bytes);
}

const SystemContext& system_context() {
  static const SystemContext context = [] {
    SystemContext c;
    OsDescription os = describe_os();
    c.os_name = std::move(os.name);
    c.os_version = std::move(os.version);
    c.arch = std::move(os.arch);
    c.runtime_name = "g++";
    c.runtime_version = __VERSION__;
    return c;
  }();
  return context;
}

nlohmann::json event_payload(const Event& event) {
  nlohmann::json extra = nlohmann::json::object();
  for (const log::Field& field : event.extra) extra[field.name] = field.value;

  nlohmann::json breadcrumbs = nlohmann::json::array();
  for (const Breadcrumb& crumb : event.breadcrumbs) {
    breadcrumbs.push_back({{"timestamp", log::rfc3339_utc(crumb.timestamp)},
                           {"level", event_level_name(crumb.level)},
                           {"category", crumb.category},
                           {"message", crumb.message}});
  }

  nlohmann::json payload = {
      {"event_id", event.event_id},
      {"timestamp", log::rfc3339_utc(event.timestamp)},
      {"level", event_level_name(event.level)},
      {"logger", event.logger},
      {"message", event.message},
      {"extra", std::move(extra)},
      {"breadcrumbs", {{"values", std::move(breadcrumbs)}}},
      {"release", event.release},
      {"environment", event.environment},
      {"platform", event.platform},
      {"contexts",
       {{"os", {{"type", "os"}, {"name", event.contexts.os_name}, {"version", event.contexts.os_version}}},
        {"device", {{"type", "device"}, {"arch", event.contexts.arch}}},
        {"runtime",
         {{"type", "runtime"},
          {"name", event.contexts.runtime_name},
          {"version", event.contexts.runtime_version}}}}},
  };
  if (!event.server_name.empty()) payload["server_name"] = event.server_name;
  if (event.exception) {
    nlohmann::json frames = nlohmann::json::array();
    for (const StackFrame& frame : event.exception->frames) {
      nlohmann::json entry = {{"instruction_addr", fmt::format("{:#x}", frame.instruction_address)},
                              {"package", frame.package}};
      if (!frame.function.empty()) entry["function"] = frame.function;
      frames.push_back(std::move(entry));
    }
    payload["exception"] = {{"values",
                             {{{"type", event.exception->type},
                               {"value", event.exception->value},
                               {"mechanism", {{"type", "panic"}, {"handled", false}}},
                               {"stacktrace", {{"frames", std::move(frames)}}}}}}};
  }
  return payload;
}

}  // namespace halvane::diagnostics
