/*
 * Filters log records and hands them to a process-wide set of sinks. install publishes the filter
 * and sinks once through an atomic pointer; enabled and write load that pointer without a lock and
 * treat null as "drop everything". Filter::parse turns text into a list of directives, which
 * Filter::enabled searches for each record. The console sink formats a record as one line before
 * writing it.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/terminal.hpp"

namespace halvane::log {
namespace {

// Lies below Level::Error, which is 1, so no level passes the comparison in Filter::enabled.
constexpr int kOff = 0;

// Filter and sinks sit in one object so that a single pointer store publishes both together.
struct Installed {
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks;
};

// Set once by `install` and never freed: records may be written from any
// thread until the process ends.
std::atomic<const Installed*> installed{nullptr};
// Makes the check and the store in install one step; readers do not take it.
std::mutex install_mutex;

// Returns a view into the input, empty when there is nothing but white space.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The most verbose level a level word lets through, kOff for "off".
std::optional<int> parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, int> kWords[] = {
      {"off", kOff},
      {"error", static_cast<int>(Level::Error)},
      {"warn", static_cast<int>(Level::Warn)},
      {"info", static_cast<int>(Level::Info)},
      {"debug", static_cast<int>(Level::Debug)},
      {"trace", static_cast<int>(Level::Trace)},
  };
  for (const auto& [name, level] : kWords) {
    if (equals_ignoring_case(word, name)) return level;
  }
  // No value means an unknown word, which must stay distinct from "off", whose value is 0.
  return std::nullopt;
}

bool has_space(std::string_view text) {
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// True when `directive` names `target` itself or a module above it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  // The prefix must end at a module boundary: "a::b" matches "a::b" and "a::b::c" but not "a::bc".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The colour stays on until the caller writes kReset.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

class ConsoleSink final : public Sink {
 public:
  explicit ConsoleSink(bool colour) : colour_(colour) {}

  // One write call per line, so lines of concurrent records never interleave.
  void write(const Record& record) override {
    (void)terminal::write_stdout(format_console_line(record, colour_));
  }

 private:
  bool colour_;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?";
}

Result<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  std::size_t start = 0;
  // The "<=" gives the text after the last comma a turn. For "warn,ipc=debug" (14 characters)
  // start goes 0, 5, 15 and the loop ends.
  while (start <= directives.size()) {
    // find returns npos, the largest size_t, when no comma is left; min turns that into the end of
    // the text.
    const std::size_t comma = std::min(directives.find(',', start), directives.size());
    const std::string_view directive = trim(directives.substr(start, comma - start));
    start = comma + 1;
    // Empty pieces are skipped, so "warn,," is valid and an empty text gives a filter without
    // directives.
    if (directive.empty()) continue;

    const std::size_t equals = directive.find('=');
    const std::string_view target = equals == std::string_view::npos ? "" : trim(directive.substr(0, equals));
    const std::optional<int> level =
        parse_level(equals == std::string_view::npos ? directive : trim(directive.substr(equals + 1)));
    // A bare level has no "=" and is stored with an empty target, so "=debug" must be refused or
    // it would pass for one.
    const bool bad_target = equals != std::string_view::npos && (target.empty() || has_space(target));
    if (!level || bad_target) return fail(fmt::format("invalid log directive \"{}\"", directive));
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

// With "warn,a=off,a::b=debug", target "a::b::c" gets debug, "a::x" gets off and others get warn.
// Among equal targets, and among bare levels, the last one wins. Without a match or a bare level,
// only errors pass.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  std::optional<int> fallback;
  for (const Directive& directive : directives_) {
    if (directive.target.empty()) {
      fallback = directive.max_level;
    } else if (target_matches(directive.target, target) &&
               (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  const int max_level = best != nullptr ? best->max_level : fallback.value_or(static_cast<int>(Level::Error));
  return static_cast<int>(level) <= max_level;
}

Status install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks) {
  const std::lock_guard lock(install_mutex);
  if (installed.load(std::memory_order_acquire) != nullptr) return fail("logging already installed");
  // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
  // the finished object.
  installed.store(new Installed{std::move(filter), std::move(sinks)}, std::memory_order_release);
  return {};
}

bool enabled(Level level, std::string_view target) {
  const Installed* state = installed.load(std::memory_order_acquire);
  return state != nullptr && state->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  const Installed* state = installed.load(std::memory_order_acquire);
  // Checked here as well as in emit, because write can be called directly.
  if (state == nullptr || !state->filter.enabled(level, target)) return;
  // The record holds target as a view, so a sink that keeps a record beyond its write call must
  // copy the target.
  const Record record{level, target, std::move(message), std::move(fields), std::chrono::system_clock::now()};
  // Sinks run one after another on the logging thread, so a slow sink delays the caller.
  for (const auto& sink : state->sinks) sink->write(record);
}

// Any non-empty NO_COLOR turns colour off, even "0".
bool console_colour() {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && terminal::stdout_shows_colour();
}

std::shared_ptr<Sink> make_console_sink(bool colour) { return std::make_shared<ConsoleSink>(colour); }

std::string format_console_line(const Record& record, bool colour) {
  std::string line = rfc3339_utc(record.time);
  line += ' ';
  if (colour) line += level_colour(record.level);
  // Padding to five characters lines up the targets: "INFO " is as wide as "ERROR". The escapes
  // are added separately, so they do not count towards the width.
  line += fmt::format("{:<5}", level_name(record.level));
  if (colour) line += kReset;
  line += ' ';
  if (colour) line += kDim;
  line += record.target;
  line += ':';
  if (colour) line += kReset;
  line += ' ';
  line += record.message;
  for (const Field& field : record.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    // Values are written as given, without quotes or escapes.
    line += field.value;
  }
  line += '\n';
  return line;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  // floor, not truncation, keeps the fraction non-negative before 1970: -0.25 s becomes second -1
  // plus 750000 microseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds).count();
  const std::time_t since_epoch = std::chrono::system_clock::to_time_t(seconds);
  const std::tm utc = terminal::utc_calendar(since_epoch);
  // tm_year counts from 1900 and tm_mon from 0. The fraction is padded to six digits, so 42
  // microseconds gives ".000042".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

}  // namespace halvane::log
