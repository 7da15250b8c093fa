/*
 * Signals processes of the simulated machine, chosen by pid or image name, and reports on each
 * target. The whole command line is parsed before a signal is sent, so a syntax error or a help
 * request leaves every process untouched. After that the process table is read once into a map,
 * and first the pids, then the image patterns are looked up in it. Results gather in one Outcome,
 * and its text is written only at the end.
 */
#include "tools/taskkill.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <optional>
#include <variant>

#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/messages.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

constexpr int kExitNotFound = 128;

struct Options {
  std::vector<std::string> pids;    // as given, checked when used
  std::vector<std::string> images;  // a trailing '*' matches any rest
  bool force = false;
};

struct Help {};
struct UsageError {
  std::string message;
};

// Arguments are read left to right and the first help request or error decides: "/f /? /x" gives
// Help, "/x /?" a UsageError. A bare word or a lone "/" leaves the name empty and so ends as an
// invalid argument.
std::variant<Options, Help, UsageError> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-');
    const std::string name = is_option ? to_lower(arg.substr(1)) : std::string();
    if (name == "?") return Help{};
    if (name == "f") {
      options.force = true;
      continue;
    }
    if (name == "pid" || name == "im") {
      // The next argument is the value whatever it looks like: "/pid /f" stores "/f" as a pid,
      // which is later reported as not found.
      if (i + 1 >= args.size()) return UsageError{"ERROR: Invalid syntax. Value expected for '" + arg + "'."};
      (name == "pid" ? options.pids : options.images).push_back(args[++i]);
      continue;
    }
    return UsageError{"ERROR: Invalid argument/option - '" + arg + "'."};
  }
  if (options.pids.empty() && options.images.empty()) {
    return UsageError{"ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified."};
  }
  return options;
}

// The whole text must be a number that fits an int, so "12a" is rejected. Zero and negative values
// must not pass, because kill() takes them as process groups.
std::optional<int> parse_pid(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Only a final '*' is a wildcard: "note*" matches "Notepad.exe", and "*" alone leaves an empty
// prefix that fits every image.
bool image_matches(std::string_view pattern, std::string_view image) {
  if (pattern.ends_with('*'))
    return to_lower(image).starts_with(to_lower(pattern.substr(0, pattern.size() - 1)));
  return iequals(pattern, image);
}

struct Outcome {
  int exit_code = 0;
  std::string out;
  std::string err;

  void not_found(std::string_view what) {
    err += "ERROR: The process \"" + std::string(what) + "\" not found.\n";
    exit_code = kExitNotFound;
  }
  void refused(int pid, std::string_view reason) {
    err += "ERROR: The process with PID " + std::to_string(pid) +
           " could not be terminated.\nReason: " + std::string(reason) + "\n";
    // Keeps an earlier 128, while not_found overwrites a 1, so a run with both failures exits with
    // 128 in either order.
    if (exit_code == 0) exit_code = 1;
  }
};

// Ends one process of the machine: a forced end is immediate, otherwise the
// process is asked to close.
void end_process(int pid, const std::string* image, bool force, Outcome& outcome) {
  // kill() does not wait for the process to end, and each of its failures is reported as error 5,
  // whatever errno holds.
  if (::kill(pid, force ? SIGKILL : SIGTERM) != 0) {
    outcome.refused(pid, system_message(5));
    return;
  }
  const std::string subject = image != nullptr ? "\"" + *image + "\" with PID " + std::to_string(pid)
                                               : "with PID " + std::to_string(pid);
  outcome.out += force ? "SUCCESS: The process " + subject + " has been terminated.\n"
                       : "SUCCESS: Sent termination signal to the process " + subject + ".\n";
}

constexpr std::string_view kUsage =
    "\n"
    "TASKKILL [/FI filter] [/PID processid | /IM imagename] [/T] [/F]\n"
    "\n"
    "Description:\n"
    "    This tool is used to terminate tasks by process id (PID) or image name.\n"
    "\n"
    "Parameter List:\n"
    "    /PID  processid        Specifies the PID of the process to be terminated.\n"
    "\n"
    "    /IM   imagename        Specifies the image name of the process\n"
    "                           to be terminated. Wildcard '*' can be used\n"
    "                           to specify all tasks or image names.\n"
    "\n"
    "    /F                     Specifies to forcefully terminate the process(es).\n"
    "\n"
    "    /?                     Displays this help message.\n";

}  // namespace

int run_taskkill(const std::vector<std::string>& args) {
  const auto parsed = parse_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    write_text(stderr, usage->message + "\nType \"TASKKILL /?\" for usage.\n");
    return 1;
  }
  if (std::holds_alternative<Help>(parsed)) {
    write_text(stdout, kUsage);
    return 0;
  }
  // Comes after parsing, so help and syntax errors do not reach the injected fault.
  if (const auto code = injected_fault("taskkill")) {
    write_text(stderr, "ERROR: " + system_message(*code) + "\n");
    return 1;
  }
  const Options& options = std::get<Options>(parsed);
  // The simulated machine's processes, this one aside.
  std::map<int, std::string> machine;
  for (auto& entry : process_table(TableScope::Started)) {
    // Without this, "/im *" would signal the tool itself before it had written its results.
    if (entry.pid != static_cast<int>(::getpid())) machine.emplace(entry.pid, std::move(entry.image_name));
  }
  Outcome outcome;
  for (const std::string& text : options.pids) {
    const auto pid = parse_pid(text);
    if (!pid || !process_start_time(*pid)) {
      outcome.not_found(text);
    } else if (!machine.contains(*pid)) {
      // A pid that runs but is not in the table is refused, which keeps the host's other processes
      // from being signalled.
      outcome.refused(*pid, system_message(5));
    } else {
      end_process(*pid, nullptr, options.force, outcome);
    }
  }
  for (const std::string& pattern : options.images) {
    bool found = false;
    for (const auto& [pid, image] : machine) {
      if (!image_matches(pattern, image)) continue;
      // Set before the signal is sent: a match that is refused still counts as found.
      found = true;
      end_process(pid, &image, options.force, outcome);
    }
    if (!found) outcome.not_found(pattern);
  }
  write_text(stdout, outcome.out);
  write_text(stderr, outcome.err);
  return outcome.exit_code;
}

}  // namespace winsim::tools
