#pragma once
// A crash-report event and its JSON payload in the Sentry event format.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace halvane::diagnostics {

enum class EventLevel { Debug, Info, Warning, Error, Fatal };

std::string_view event_level_name(EventLevel level);  // "debug", "info", "warning", "error", "fatal"

struct Breadcrumb {
  std::chrono::system_clock::time_point timestamp;
  EventLevel level = EventLevel::Info;
  std::string category;  // the log record's target
  std::string message;
};

struct StackFrame {
  std::string function;  // demangled when the symbol is known, else empty
  std::string package;   // the binary or library holding the frame
  std::uintptr_t instruction_address = 0;
};

// A panic: what was thrown (or "panic"), its message and the stack where it happened.
struct ExceptionInfo {
  std::string type;
  std::string value;
  std::vector<StackFrame> frames;  // outermost caller first
};

// The machine facts attached to every event.
struct SystemContext {
  std::string os_name;     // "Linux", "Windows"
  std::string os_version;  // the kernel release; Windows' major.minor.build
  std::string arch;        // "x86_64"
  std::string runtime_name;
  std::string runtime_version;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits
  std::chrono::system_clock::time_point timestamp;
  EventLevel level = EventLevel::Error;
  std::string logger;  // the log record's target
  std::string message;
  std::vector<log::Field> extra;
  std::vector<Breadcrumb> breadcrumbs;  // oldest first
  std::optional<ExceptionInfo> exception;
  std::string release;
  std::string environment;
  std::string server_name;  // left out of the payload when empty
  std::string platform = "native";
  SystemContext contexts;
};

// 16 random bytes from OpenSSL, as 32 lower-case hex digits.
std::string new_event_id();

// Read once from the operating system and the compiler.
const SystemContext& system_context();

nlohmann::json event_payload(const Event& event);

}  // namespace halvane::diagnostics
