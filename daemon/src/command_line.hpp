#pragma once
// The daemon's command words and its fixed texts.

#include <span>
#include <string>
#include <string_view>

namespace halvane::daemon {

enum class Mode { Help, Version, Service, CrashReportTest, Console };

// Only the first argument after the program name counts; comparison is exact.
Mode select_mode(std::span<const std::string> args_after_program);

// The usage text, line feeds included.
std::string_view usage_text();
// "vpn-daemon v2.0.15" and a line feed.
std::string_view version_line();

}  // namespace halvane::daemon
