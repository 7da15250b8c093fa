// The stand-in OpenVPN: built under the product's name for its OpenVPN
// executable, it checks its command line as OpenVPN would, records it in
// <state>/openvpn.json (like a real OpenVPN, it does not enter itself in the
// process table: its launcher does), and plays the output scripted in its configuration
// file, so that tests can drive every line the engine reacts to.
//
// Script lines are comments to OpenVPN, so a configuration stays valid:
//   #winsim stdout <text>   prints a line on standard output
//   #winsim stderr <text>   prints a line on standard error
//   #winsim pause           waits for SIGUSR1 before going on
//   #winsim exit <code>     ends the process with that exit code
// The texts take the escapes \\ \r \n \t and \xHH. After the last line the
// process runs until it is ended. SIGTERM prints OpenVPN's exit notice and
// ends it with 0 at the next pause or at the end of the script. A status file
// is created, or emptied, at the start, as OpenVPN does.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "winsim/store.hpp"

namespace {

struct Arity {
  int min;
  int max;
};

// The options the stand-in understands, with their parameter counts.
const std::map<std::string, Arity, std::less<>> kOptions = {
    {"verb", {1, 1}},
    {"config", {1, 1}},
    {"auth-user-pass", {0, 1}},
    {"status", {1, 2}},
    {"inactive", {1, 2}},
    {"ping", {1, 1}},
    {"ping-exit", {1, 1}},
    {"mute-replay-warnings", {0, 0}},
    {"dev", {1, 1}},
    {"log", {1, 1}},
    {"cd", {1, 1}},
};
const std::vector<std::string> kNumericOptions = {"verb", "inactive", "ping", "ping-exit"};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void say(int fd, std::string_view line) { write_all(fd, std::string(line) + "\n"); }

[[noreturn]] void fatal(std::string_view message) {
  say(STDERR_FILENO, message);
  say(STDERR_FILENO, "Exiting due to fatal error");
  std::exit(1);
}

[[noreturn]] void options_error(std::string_view detail) {
  say(STDERR_FILENO, "Options error: " + std::string(detail));
  say(STDERR_FILENO, "Use --help for more information.");
  std::exit(1);
}

bool is_number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// option -> its parameters, in order of appearance; exits on a bad command line.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_command_line(
    const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::vector<std::string>>> options;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i++];
    if (!arg.starts_with("--")) options_error("Unrecognized option or missing parameter(s): " + arg);
    const std::string name = arg.substr(2);
    const auto known = kOptions.find(name);
    if (known == kOptions.end()) options_error("Unrecognized option or missing parameter(s): " + arg);
    std::vector<std::string> params;
    while (i < args.size() && static_cast<int>(params.size()) < known->second.max &&
           !args[i].starts_with("--")) {
      params.push_back(args[i++]);
    }
    if (static_cast<int>(params.size()) < known->second.min) {
      options_error("Unrecognized option or missing parameter(s): " + arg);
    }
    for (const auto& numeric : kNumericOptions) {
      if (name == numeric && !is_number(params.front()))
        options_error("--" + name + " needs a number: " + params[0]);
    }
    options.emplace_back(name, std::move(params));
  }
  return options;
}

std::optional<std::string> param_of(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& options, std::string_view name) {
  for (const auto& [option, params] : options) {
    if (option == name) return params.empty() ? std::string() : params.front();
  }
  return std::nullopt;
}

void record_run(const std::vector<std::string>& args) {
  std::error_code ec;
  (void)winsim::update_state("openvpn.json", [&](winsim::Json& doc) -> winsim::Outcome<void> {
    winsim::Json run = {
        {"pid", getpid()}, {"arguments", args}, {"working_dir", std::filesystem::current_path(ec).string()}};
    doc["runs"].push_back(std::move(run));
    return {};
  });
}

// Adds to this run's record what a file it was given looked like when it
// opened it: owner and mode of the file and of its folder, and for the
// configuration its text. The credentials' text is never recorded.
void record_file(std::string_view option, const std::string& path, const std::string* text) {
  struct stat file {}, folder {};
  if (::stat(path.c_str(), &file) != 0) return;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return;
  (void)winsim::update_state("openvpn.json", [&](winsim::Json& doc) -> winsim::Outcome<void> {
    for (auto& run : doc["runs"]) {
      if (run.value("pid", 0) != getpid()) continue;
      winsim::Json record = {{"path", path},
                             {"uid", file.st_uid},
                             {"mode", file.st_mode & 07777},
                             {"folder_uid", folder.st_uid},
                             {"folder_mode", folder.st_mode & 07777}};
      if (text != nullptr) record["text"] = *text;
      run["files"][std::string(option)] = std::move(record);
    }
    return {};
  });
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'r') {
      out += '\r';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'x' && i + 2 < text.size()) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

// Waits for SIGUSR1 (true) or SIGTERM (false).
bool wait_for_signal(const sigset_t& signals) {
  for (;;) {
    const int signo = sigwaitinfo(&signals, nullptr);
    if (signo == SIGUSR1) return true;
    if (signo == SIGTERM) return false;
  }
}

[[noreturn]] void exit_on_sigterm() {
  say(STDOUT_FILENO, "SIGTERM[hard,] received, process exiting");
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  const std::vector<std::string> args(argv + 1, argv + argc);
  record_run(args);
  const auto options = parse_command_line(args);

  const auto config_path = param_of(options, "config");
  if (!config_path) options_error("no --config given");
  std::ifstream config_file(*config_path, std::ios::binary);
  if (!config_file) options_error("In [CMD-LINE]:1: Error opening configuration file: " + *config_path);
  const std::string text{std::istreambuf_iterator<char>(config_file), std::istreambuf_iterator<char>()};
  record_file("config", *config_path, &text);
  if (const auto auth = param_of(options, "auth-user-pass"); auth && !auth->empty()) {
    if (!std::ifstream(*auth))
      fatal("Error opening 'Auth' auth file: " + *auth + ": No such file or directory (errno=2)");
    record_file("auth-user-pass", *auth, nullptr);
  }
  // Like OpenVPN, the status file is opened for writing, and emptied, at the start.
  if (const auto status = param_of(options, "status"); status && !status->empty()) {
    const int fd = ::open(status->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) say(STDOUT_FILENO, "Note: cannot open " + *status + " for WRITE");
    else ::close(fd);
  }
  std::istringstream config(text);

  std::string line;
  while (std::getline(config, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view kPrefix = "#winsim ";
    if (!line.starts_with(kPrefix)) continue;
    std::istringstream words(line.substr(kPrefix.size()));
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "stdout") {
      say(STDOUT_FILENO, unescape(rest));
    } else if (command == "stderr") {
      say(STDERR_FILENO, unescape(rest));
    } else if (command == "pause") {
      if (!wait_for_signal(signals)) exit_on_sigterm();
    } else if (command == "exit") {
      return is_number(rest) ? std::stoi(rest) : 1;
    } else {
      fatal("winsim: unknown script command: " + command);
    }
  }
  while (wait_for_signal(signals)) {
  }
  exit_on_sigterm();
}
