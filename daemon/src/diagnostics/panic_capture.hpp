#pragma once
// Panics (an uncaught exception, std::terminate, a task that died of an
// exception) become "fatal" crash reports through the process-wide client.

#include <string_view>

namespace halvane::diagnostics {

inline constexpr int kPanicExitCode = 101;

// Sets std::terminate's handler to `panic` with the active exception's message.
void install_panic_capture();

// Ends the process: sends a "fatal" event with the message and the stack
// (waiting at most 2 s), writes "panic: <message>" to standard error and exits
// with kPanicExitCode. Without a bound client only the last two happen.
[[noreturn]] void panic(std::string_view message);

// A panic that ended one task but not the process: a "fatal" event with the
// task's name among its extra fields, sent in the background.
void report_panic(std::string_view task, std::string_view message);

}  // namespace halvane::diagnostics
