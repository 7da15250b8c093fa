#include "daemon/src/diagnostics/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/paths.hpp"
#include "daemon/src/diagnostics/crash_client.hpp"

namespace halvane::diagnostics {
namespace {

class CrashReportSink final : public log::Sink {
 public:
  void write(const log::Record& record) override {
    const std::shared_ptr<Client> client = bound_client();
    if (!client) return;
    switch (record.level) {
      case log::Level::Error: {
        Event event = client->new_event(EventLevel::Error, record.target, record.message);
        event.extra = record.fields;
        client->capture(std::move(event));
        break;
      }
      case log::Level::Warn:
      case log::Level::Info:
        client->add_breadcrumb({record.time,
                                record.level == log::Level::Warn ? EventLevel::Warning : EventLevel::Info,
                                std::string(record.target), record.message});
        break;
      case log::Level::Debug:
      case log::Level::Trace:
        break;
    }
  }
};

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

}  // namespace

log::Filter log_filter_from_variable(std::optional<std::string_view> value) {
  if (value && paths::is_valid_utf8(*value)) {
    if (auto filter = log::Filter::parse(*value)) return *std::move(filter);
  }
  return *log::Filter::parse(kDefaultLogFilter);
}

std::shared_ptr<log::Sink> make_crash_report_sink() { return std::make_shared<CrashReportSink>(); }

void init_logging() {
  auto installed = log::install(log_filter_from_variable(environment_value(kLogVariable)),
                                {log::make_console_sink(log::console_colour()), make_crash_report_sink()});
  if (!installed) {
    const std::string message = "cannot set up logging: " + installed.error().to_string() + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::abort();
  }
}

}  // namespace halvane::diagnostics
