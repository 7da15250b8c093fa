#pragma once
// The daemon's logging set-up: the filter from HALVANE_LOG, the console sink
// and the crash-report sink.

#include <memory>
#include <optional>
#include <string_view>

#include "base/log.hpp"

namespace halvane::diagnostics {

inline constexpr const char* kLogVariable = "HALVANE_LOG";
inline constexpr std::string_view kDefaultLogFilter =
    "warn,http=warn,h2=warn,grpc=warn,middleware=warn,wireguard_nt=off";

// The filter for a value of HALVANE_LOG (nullopt when it is not set): the
// default list when missing, not valid UTF-8 or when any directive fails to
// parse; no directives (errors only) when empty.
log::Filter log_filter_from_variable(std::optional<std::string_view> value);

// Hands records to the process-wide crash-report client: ERROR becomes an
// event (message, logger = target, fields as extra), WARN and INFO become
// breadcrumbs, DEBUG and TRACE are ignored.
std::shared_ptr<log::Sink> make_crash_report_sink();

// Installs the filter from HALVANE_LOG, the console sink (coloured only on a
// terminal, and not when NO_COLOR is set and not empty) and the crash-report sink. Call once, after
// init_crash_reporting; a second call aborts the process.
void init_logging();

}  // namespace halvane::diagnostics
