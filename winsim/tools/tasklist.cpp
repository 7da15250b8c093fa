#include "tools/tasklist.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <variant>

#include "fmt/format.h"
#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/messages.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

struct Task {
  std::string image_name;
  int pid = 0;
  std::string session_name;
  int session = 0;
  std::uint64_t memory_kb = 0;
};

enum class Format { table, list, csv };

using Filter = std::function<bool(const Task&)>;

struct Options {
  std::vector<Filter> filters;
  Format format = Format::table;
  bool no_header = false;
};

struct Help {};
// A usage error, reported with the line that tells where usage is.
struct UsageError {
  std::string message;
};
// An error reported on its own.
struct Refusal {
  std::string message;
};

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "IMAGENAME eq name*" or "PID gt 100": a filter, or nullopt when not recognised.
std::optional<Filter> parse_filter(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string field;
  std::string op;
  words >> field >> op;
  std::string value;
  std::getline(words >> std::ws, value);
  field = to_lower(field);
  op = to_lower(op);
  if (value.empty()) return std::nullopt;

  if (field == "imagename" && (op == "eq" || op == "ne")) {
    const bool wildcard = value.ends_with('*');
    const std::string pattern = to_lower(wildcard ? value.substr(0, value.size() - 1) : value);
    const bool equal = op == "eq";
    return [=](const Task& task) {
      const std::string name = to_lower(task.image_name);
      return (wildcard ? name.starts_with(pattern) : name == pattern) == equal;
    };
  }
  if (field == "pid") {
    const auto pid = parse_int(value);
    if (!pid) return std::nullopt;
    const int n = *pid;
    if (op == "eq") return [=](const Task& t) { return t.pid == n; };
    if (op == "ne") return [=](const Task& t) { return t.pid != n; };
    if (op == "gt") return [=](const Task& t) { return t.pid > n; };
    if (op == "lt") return [=](const Task& t) { return t.pid < n; };
    if (op == "ge") return [=](const Task& t) { return t.pid >= n; };
    if (op == "le") return [=](const Task& t) { return t.pid <= n; };
  }
  return std::nullopt;
}

std::variant<Options, Help, UsageError, Refusal> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-');
    const std::string name = is_option ? to_lower(arg.substr(1)) : std::string();
    if (name == "?") return Help{};
    if (name == "nh") {
      options.no_header = true;
      continue;
    }
    if (name == "fi" || name == "fo") {
      if (i + 1 >= args.size()) {
        return UsageError{"ERROR: Invalid syntax. Value expected for '" + arg + "'."};
      }
      const std::string& value = args[++i];
      if (name == "fi") {
        auto filter = parse_filter(value);
        if (!filter) return Refusal{"ERROR: The search filter cannot be recognized."};
        options.filters.push_back(std::move(*filter));
      } else if (iequals(value, "table")) {
        options.format = Format::table;
      } else if (iequals(value, "list")) {
        options.format = Format::list;
      } else if (iequals(value, "csv")) {
        options.format = Format::csv;
      } else {
        return UsageError{"ERROR: Invalid argument/option - '" + value + "'."};
      }
      continue;
    }
    return UsageError{"ERROR: Invalid argument/option - '" + arg + "'."};
  }
  if (options.no_header && options.format == Format::list) {
    return Refusal{"ERROR: \"/NH\" option is valid only for \"TABLE\" and \"CSV\" formats."};
  }
  return options;
}

std::string read_first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<Task> read_task(int pid, const std::map<int, std::string>& recorded) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  Task task;
  task.pid = pid;
  if (auto it = recorded.find(pid); it != recorded.end()) {
    task.image_name = it->second;
  } else {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(dir / "exe", ec).filename().string();
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    task.image_name = !ec && !exe.empty() ? exe : read_first_line(dir / "comm");
  }
  if (task.image_name.empty()) return std::nullopt;

  std::ifstream status(dir / "status");
  std::string line;
  std::optional<int> uid;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) {
      std::istringstream fields(line.substr(4));
      int real = 0;
      if (fields >> real) uid = real;
    }
  }
  if (!uid) return std::nullopt;
  // Root's processes run in the services session, everyone else's on the console.
  task.session_name = *uid == 0 ? "Services" : "Console";
  task.session = *uid == 0 ? 0 : 1;

  std::ifstream statm(dir / "statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (statm >> size >> resident)
    task.memory_kb = resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
  return task;
}

std::vector<Task> running_tasks() {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    if (auto pid = parse_int(entry.path().filename().string())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  const auto recorded = recorded_image_names();
  std::vector<Task> tasks;
  for (int pid : pids) {
    if (auto task = read_task(pid, recorded)) tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::string memory_text(std::uint64_t kb) {
  std::string digits = std::to_string(kb);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits + " K";
}

std::string render(const std::vector<Task>& tasks, const Options& options) {
  std::string out;
  switch (options.format) {
    case Format::table:
      out += "\n";
      if (!options.no_header) {
        out += "Image Name                     PID Session Name        Session#    Mem Usage\n";
        out += "========================= ======== ================ =========== ============\n";
      }
      for (const Task& t : tasks) {
        out += fmt::format("{:<25} {:>8} {:<16} {:>11} {:>12}\n", t.image_name.substr(0, 25), t.pid,
                           t.session_name, t.session, memory_text(t.memory_kb));
      }
      break;
    case Format::csv:
      if (!options.no_header) out += "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\n";
      for (const Task& t : tasks) {
        out += fmt::format("\"{}\",\"{}\",\"{}\",\"{}\",\"{}\"\n", t.image_name, t.pid, t.session_name,
                           t.session, memory_text(t.memory_kb));
      }
      break;
    case Format::list:
      for (const Task& t : tasks) {
        out += fmt::format(
            "\nImage Name:   {}\nPID:          {}\nSession Name: {}\nSession#:     {}\nMem Usage:    {}\n",
            t.image_name, t.pid, t.session_name, t.session, memory_text(t.memory_kb));
      }
      break;
  }
  return out;
}

constexpr std::string_view kUsage =
    "\n"
    "TASKLIST [/FI filter] [/FO format] [/NH]\n"
    "\n"
    "Description:\n"
    "    This tool displays a list of currently running processes on\n"
    "    the local machine.\n"
    "\n"
    "Parameter List:\n"
    "   /FO    format          Specifies the output format.\n"
    "                          Valid values: \"TABLE\", \"LIST\", \"CSV\".\n"
    "\n"
    "   /NH                    Specifies that the \"Column Header\" should\n"
    "                          not be displayed in the output.\n"
    "                          Valid only for \"TABLE\" and \"CSV\" formats.\n"
    "\n"
    "   /FI    filter          Displays a set of tasks that match a\n"
    "                          given criteria specified by the filter.\n"
    "\n"
    "   /?                     Displays this help message.\n"
    "\n"
    "Filters:\n"
    "    Filter Name     Valid Operators           Valid Value(s)\n"
    "    -----------     ---------------           --------------------------\n"
    "    IMAGENAME       eq, ne                    Image name\n"
    "    PID             eq, ne, gt, lt, ge, le    PID value\n";

}  // namespace

int run_tasklist(const std::vector<std::string>& args) {
  const auto parsed = parse_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    write_text(stderr, usage->message + "\nType \"TASKLIST /?\" for usage.\n");
    return 1;
  }
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    write_text(stderr, refusal->message + "\n");
    return 1;
  }
  if (std::holds_alternative<Help>(parsed)) {
    write_text(stdout, kUsage);
    return 0;
  }
  if (const auto code = injected_fault("tasklist")) {
    write_text(stderr, "ERROR: " + system_message(*code) + "\n");
    return 1;
  }
  const Options& options = std::get<Options>(parsed);
  std::vector<Task> tasks = running_tasks();
  std::erase_if(tasks, [&](const Task& task) {
    return !std::all_of(options.filters.begin(), options.filters.end(),
                        [&](const Filter& f) { return f(task); });
  });
  if (tasks.empty()) {
    write_text(stdout, "INFO: No tasks are running which match the specified criteria.\n");
    return 0;
  }
  write_text(stdout, render(tasks, options));
  return 0;
}

}  // namespace winsim::tools
