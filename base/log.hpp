#pragma once
// Structured logging: records with a level and a target (a module path such as
// "halvane_daemon::platform::daemon"), passed through one process-wide filter
// to the installed sinks. Before `install` runs, every record is dropped.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvane::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

struct Field {
  std::string name;
  std::string value;
};

struct Record {
  Level level;
  std::string_view target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
};

// Receives every record that passed the filter; called from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// A filter: comma-separated directives, each a level ("warn") or a target with
// "=" and a level or "off" ("halvane_daemon::ipc=debug"). The most specific
// target directive (a prefix of the record's target at a "::" boundary) wins;
// a bare level is the fallback for every other target.
class Filter {
 public:
  // Parses directives; an error names the first directive that does not parse.
  static Result<Filter> parse(std::string_view directives);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;
};

// Installs the process-wide filter and sinks. A second call returns an error.
Status install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::Trace, target, format, std::forward<Args>(args)...);
}

// A sink that writes one line per record to standard output: RFC 3339 UTC time,
// level, target and ":", message, then name=value fields; level and target in
// ANSI colour when `colour` is set.
std::shared_ptr<Sink> make_console_sink(bool colour);

// Whether console lines get colour: only when standard output is a terminal
// (never in a file or a pipe) and NO_COLOR is missing or empty.
bool console_colour();

// The console sink's line for a record, with its trailing newline.
std::string format_console_line(const Record& record, bool colour);

// "2024-05-01T12:00:00.123456Z": UTC with microseconds.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace halvane::log
