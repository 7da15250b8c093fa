/*
 * Simulates the sc command line on top of the scm functions. run_sc looks the first word up in the
 * table from commands(), checks that a service name follows, asks for an injected fault and calls
 * the entry's run function. That function parses its own options and returns either the text to
 * print or an error. run_sc then turns the error into usage text or an "[SC] ... FAILED" message,
 * so the run functions print nothing themselves. Output goes to stdout, failures included, and the
 * exit code is 0 or the Windows error code.
 */
#include "tools/sc.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "fmt/format.h"
#include "tools/console.hpp"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/messages.hpp"
#include "winsim/scm.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

// The "key= value" options after the service name, keys lower-cased without "=".
using Options = std::map<std::string, std::string>;

// Reads pairs from `first` on: "binPath=", "C:\a.exe", "start=", "auto" gives binpath and start
// with those values. Names are lower-cased before the comparison, so `known` must hold lower-case
// names. No options at all gives an empty map, not nullopt.
std::optional<Options> parse_options(const std::vector<std::string>& args, size_t first,
                                     std::initializer_list<std::string_view> known) {
  Options options;
  for (size_t i = first; i < args.size(); i += 2) {
    const std::string key = to_lower(args[i]);
    // Key and value are separate arguments, so "start=auto" as one word is refused, and so is a
    // last key without a value.
    if (!key.ends_with('=') || i + 1 >= args.size()) return std::nullopt;
    const std::string name = key.substr(0, key.size() - 1);
    if (std::find(known.begin(), known.end(), name) == known.end()) return std::nullopt;
    // A repeated option keeps its last value.
    options[name] = args[i + 1];
  }
  return options;
}

// One start= word sets two settings of the service: the numeric start type and the delayed flag.
struct StartType {
  std::uint32_t value;
  bool delayed;
};

std::optional<StartType> parse_start_type(const std::string& text) {
  const std::string name = to_lower(text);
  if (name == "boot") return StartType{SERVICE_BOOT_START, false};
  if (name == "system") return StartType{SERVICE_SYSTEM_START, false};
  if (name == "auto") return StartType{SERVICE_AUTO_START, false};
  // Has the same start type as auto; the flag alone tells the two apart.
  if (name == "delayed-auto") return StartType{SERVICE_AUTO_START, true};
  if (name == "demand") return StartType{SERVICE_DEMAND_START, false};
  if (name == "disabled") return StartType{SERVICE_DISABLED, false};
  return std::nullopt;
}

// Serves own and share only, although type_text can also describe drivers.
std::optional<std::uint32_t> parse_service_type(const std::string& text) {
  const std::string name = to_lower(text);
  if (name == "own") return SERVICE_WIN32_OWN_PROCESS;
  if (name == "share") return SERVICE_WIN32_SHARE_PROCESS;
  return std::nullopt;
}

// Formats the type as sc does, with hexadecimal digits and a name. The process kinds are tested as
// bits because the interactive flag may be set beside them: 0x110 prints "110  WIN32_OWN_PROCESS
// (interactive)". The driver kinds are compared as whole values.
std::string type_text(std::uint32_t type) {
  std::string name = "UNKNOWN";
  if ((type & SERVICE_WIN32_OWN_PROCESS) != 0) name = "WIN32_OWN_PROCESS";
  if ((type & SERVICE_WIN32_SHARE_PROCESS) != 0) name = "WIN32_SHARE_PROCESS";
  if (type == SERVICE_KERNEL_DRIVER) name = "KERNEL_DRIVER";
  if (type == SERVICE_FILE_SYSTEM_DRIVER) name = "FILE_SYSTEM_DRIVER";
  return fmt::format("{:x}  {}  {}", type, name,
                     (type & SERVICE_INTERACTIVE_PROCESS) != 0 ? "(interactive)" : "");
}

std::string state_name(std::uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    // Keeps the status block printable for a value outside the seven states.
    default:
      return "UNKNOWN";
  }
}

// The digit in each text is the Windows number of that start type. The delayed flag is looked at
// for automatic start alone, and a value without a case of its own prints as demand start.
std::string start_type_text(const scm::ServiceConfig& config) {
  switch (config.start_type) {
    case SERVICE_BOOT_START:
      return "0   BOOT_START";
    case SERVICE_SYSTEM_START:
      return "1   SYSTEM_START";
    case SERVICE_AUTO_START:
      return config.delayed_auto_start ? "2   AUTO_START  (DELAYED)" : "2   AUTO_START";
    case SERVICE_DISABLED:
      return "4   DISABLED";
    default:
      return "3   DEMAND_START";
  }
}

// The status block that query, start and stop print; `with_process` adds PID and FLAGS.
std::string status_block(std::string_view name, const SERVICE_STATUS_PROCESS& s, bool with_process) {
  const DWORD accepted = s.dwControlsAccepted;
  std::string out = fmt::format("\nSERVICE_NAME: {}\n", name);
  out += fmt::format("        TYPE               : {}\n", type_text(s.dwServiceType));
  out +=
      fmt::format("        STATE              : {}  {} \n", s.dwCurrentState, state_name(s.dwCurrentState));
  // Each word depends on one bit of the accepted controls. A service that accepts none shows
  // (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN).
  out += fmt::format("                                ({}, {}, {})\n",
                     (accepted & SERVICE_ACCEPT_STOP) != 0 ? "STOPPABLE" : "NOT_STOPPABLE",
                     (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0 ? "PAUSABLE" : "NOT_PAUSABLE",
                     (accepted & SERVICE_ACCEPT_SHUTDOWN) != 0 ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  // Exit codes appear in decimal and in hexadecimal, so 1077 prints as 1077  (0x435).
  out += fmt::format("        WIN32_EXIT_CODE    : {}  (0x{:x})\n", s.dwWin32ExitCode, s.dwWin32ExitCode);
  out += fmt::format("        SERVICE_EXIT_CODE  : {}  (0x{:x})\n", s.dwServiceSpecificExitCode,
                     s.dwServiceSpecificExitCode);
  out += fmt::format("        CHECKPOINT         : 0x{:x}\n", s.dwCheckPoint);
  out += fmt::format("        WAIT_HINT          : 0x{:x}\n", s.dwWaitHint);
  if (with_process) {
    out += fmt::format("        PID                : {}\n", s.dwProcessId);
    out += "        FLAGS              : \n";
  }
  return out;
}

// The text sc qc prints. Error control, load order group, tag and dependencies are fixed text
// here; the other lines come from the configuration.
std::string config_block(const scm::ServiceConfig& c) {
  return fmt::format(
      "[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: {}\n"
      "        TYPE               : {}\n"
      "        START_TYPE         : {}\n"
      "        ERROR_CONTROL      : 1   NORMAL\n"
      "        BINARY_PATH_NAME   : {}\n"
      "        LOAD_ORDER_GROUP   : \n"
      "        TAG                : 0\n"
      "        DISPLAY_NAME       : {}\n"
      "        DEPENDENCIES       : \n"
      "        SERVICE_START_NAME : {}\n",
      c.name, type_text(c.service_type), start_type_text(c), c.binary_path, c.display_name, c.start_name);
}

// How one sc command reports its failures: the API named for a missing
// service, and the API named for every other failure.
struct Command {
  std::string_view name;
  std::string_view open_api;
  std::string_view api;
  // Printed under a "USAGE:" heading when the arguments do not fit the command.
  std::string_view usage;
  // Gets the complete argument list, with the command at 0 and the service at 1, so its own
  // arguments start at 2. run_sc makes sure that at least two are there.
  std::function<Outcome<std::string>(const std::string& service, const std::vector<std::string>& args)> run;
};

// Returns the Windows error code as the exit code: error 5 from StartService prints "[SC]
// StartService FAILED 5:" with the system's message and exits with 5.
int report_failure(std::string_view api, std::uint32_t code) {
  write_text(stdout, fmt::format("[SC] {} FAILED {}:\n\n{}\n\n", api, code, system_message(code)));
  return static_cast<int>(code);
}

// The code is a signal to run_sc, which answers it with the command's usage text. The detail
// "usage" is not printed.
Outcome<std::string> usage_failure() { return failure(ERROR_INVALID_COMMAND_LINE, "usage"); }

Outcome<std::string> run_create(const std::string& service, const std::vector<std::string>& args) {
  // error, depend, group and password pass the name check, but their values are not used further
  // on.
  const auto options = parse_options(
      args, 2, {"binpath", "start", "displayname", "type", "error", "obj", "depend", "group", "password"});
  // binPath is the one option a new service cannot do without.
  if (!options || !options->contains("binpath")) return usage_failure();
  // Settings without an option keep the defaults of ServiceConfig.
  scm::ServiceConfig config{.name = service, .binary_path = options->at("binpath")};
  if (options->contains("start")) {
    const auto start = parse_start_type(options->at("start"));
    if (!start) return usage_failure();
    // Both parts are set together, so start= auto also states that the start is not delayed.
    config.start_type = start->value;
    config.delayed_auto_start = start->delayed;
  }
  if (options->contains("type")) {
    const auto type = parse_service_type(options->at("type"));
    if (!type) return usage_failure();
    config.service_type = *type;
  }
  if (options->contains("displayname")) config.display_name = options->at("displayname");
  if (options->contains("obj")) config.start_name = options->at("obj");
  // Reached after every option has been checked, so a bad value creates no service.
  if (auto created = scm::create_service(config); !created) return std::unexpected(created.error());
  return std::string("[SC] CreateService SUCCESS\n");
}

Outcome<std::string> run_config(const std::string& service, const std::vector<std::string>& args) {
  const auto options = parse_options(
      args, 2, {"binpath", "start", "displayname", "type", "error", "obj", "depend", "group", "password"});
  // Unlike create, config needs no particular option, but it does need at least one.
  if (!options || options->empty()) return usage_failure();
  // Fields are filled for the options that were given and no others, which keeps "not mentioned"
  // apart from a new value.
  scm::ConfigChange change;
  if (options->contains("binpath")) change.binary_path = options->at("binpath");
  if (options->contains("displayname")) change.display_name = options->at("displayname");
  if (options->contains("obj")) change.start_name = options->at("obj");
  if (options->contains("start")) {
    const auto start = parse_start_type(options->at("start"));
    if (!start) return usage_failure();
    change.start_type = start->value;
    // Written along with the start type, so going from delayed-auto to auto also turns the delay
    // off.
    change.delayed_auto_start = start->delayed;
  }
  if (options->contains("type")) {
    const auto type = parse_service_type(options->at("type"));
    if (!type) return usage_failure();
    change.service_type = *type;
  }
  if (auto changed = scm::change_service_config(service, change); !changed)
    return std::unexpected(changed.error());
  return std::string("[SC] ChangeServiceConfig SUCCESS\n");
}

Outcome<std::string> run_delete(const std::string& service, const std::vector<std::string>& args) {
  // Extra words lead to the usage text instead of being ignored.
  if (args.size() != 2) return usage_failure();
  if (auto deleted = scm::delete_service(service); !deleted) return std::unexpected(deleted.error());
  return std::string("[SC] DeleteService SUCCESS\n");
}

Outcome<std::string> run_qc(const std::string& service, const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_failure();
  auto config = scm::query_service_config(service);
  // The error passes through unchanged, because run_sc needs its code to choose which API to name.
  if (!config) return std::unexpected(config.error());
  return config_block(*config);
}

// Shared by query and queryex; `extended` adds the process lines and is fixed by the std::bind
// calls in commands().
Outcome<std::string> run_query(const std::string& service, const std::vector<std::string>& args,
                               bool extended) {
  if (args.size() != 2) return usage_failure();
  auto status = scm::query_service_status(service);
  if (!status) return std::unexpected(status.error());
  return status_block(service, *status, extended);
}

Outcome<std::string> run_start(const std::string& service, const std::vector<std::string>& args) {
  // Words after the service name go to the service, so "start svc a b" passes {a, b} and no count
  // is refused. With no such words begin() + 2 equals end(), which holds because run_sc has
  // checked for two arguments.
  auto status = scm::start_service(service, std::vector<std::string>(args.begin() + 2, args.end()));
  if (!status) return std::unexpected(status.error());
  return status_block(service, *status, true);
}

Outcome<std::string> run_stop(const std::string& service, const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_failure();
  // The block printed is the status that the stop request returns, so it may show a service that
  // is still stopping.
  auto status = scm::control_service(service, SERVICE_CONTROL_STOP);
  if (!status) return std::unexpected(status.error());
  return status_block(service, *status, false);
}

const std::vector<Command>& commands() {
  using namespace std::placeholders;
  // Built on the first call and kept for the life of the program, so the returned reference and
  // iterators into it stay valid. Names must be lower case, since run_sc lowers the typed word
  // before comparing. std::bind gives run_query the two-argument form that `run` expects.
  static const std::vector<Command> kCommands = {
      {"create", "CreateService", "CreateService",
       "sc <server> create [service name] [binPath= ] <option1> <option2>...\n"
       "OPTIONS:\n"
       " type= <own|share>\n"
       " start= <boot|system|auto|demand|disabled|delayed-auto>\n"
       " binPath= <BinaryPathName to the .exe file>\n"
       " DisplayName= <display name>\n",
       run_create},
      {"config", "OpenService", "ChangeServiceConfig",
       "sc <server> config [service name] <option1> <option2>...\n"
       "OPTIONS:\n"
       " type= <own|share>\n"
       " start= <boot|system|auto|demand|disabled|delayed-auto>\n"
       " binPath= <BinaryPathName to the .exe file>\n"
       " DisplayName= <display name>\n",
       run_config},
      {"delete", "OpenService", "DeleteService", "sc <server> delete [service name]\n", run_delete},
      {"qc", "OpenService", "QueryServiceConfig", "sc <server> qc [service name]\n", run_qc},
      {"query", "EnumQueryServicesStatus:OpenService", "EnumQueryServicesStatus:OpenService",
       "sc <server> query [service name]\n", std::bind(run_query, _1, _2, false)},
      {"queryex", "EnumQueryServicesStatus:OpenService", "EnumQueryServicesStatus:OpenService",
       "sc <server> queryex [service name]\n", std::bind(run_query, _1, _2, true)},
      {"start", "OpenService", "StartService", "sc <server> start [service name] <arg1> <arg2> ...\n",
       run_start},
      {"stop", "OpenService", "ControlService", "sc <server> stop [service name]\n", run_stop},
  };
  return kCommands;
}

// The general help, for when no command was recognized; each command's own usage text stands in
// the table above.
constexpr std::string_view kUsage =
    "DESCRIPTION:\n"
    "        SC is a command line program used for communicating with the\n"
    "        Service Control Manager and services.\n"
    "USAGE:\n"
    "        sc <server> [command] [service name] <option1> <option2>...\n"
    "\n"
    "        Commands:\n"
    "          query-----------Queries the status for a service.\n"
    "          queryex---------Queries the extended status for a service.\n"
    "          start-----------Starts a service.\n"
    "          stop------------Sends a STOP request to a service.\n"
    "          config----------Changes the configuration of a service (persistent).\n"
    "          qc--------------Queries the configuration information for a service.\n"
    "          delete----------Deletes a service (from the registry).\n"
    "          create----------Creates a service. (adds it to the registry).\n";

}  // namespace

int run_sc(const std::vector<std::string>& args) {
  // An empty command line becomes an empty name, which matches no entry and so prints the general
  // help.
  const std::string command_name = args.empty() ? std::string() : to_lower(args[0]);
  const auto& all = commands();
  const auto command =
      std::find_if(all.begin(), all.end(), [&](const Command& c) { return c.name == command_name; });
  if (command == all.end()) {
    write_text(stdout, kUsage);
    return ERROR_INVALID_COMMAND_LINE;
  }
  // Serves two cases: a command without a service name and a run function that returned
  // usage_failure().
  const auto show_usage = [&] {
    write_text(stdout, fmt::format("USAGE:\n        {}", command->usage));
    return ERROR_INVALID_COMMAND_LINE;
  };
  // Must come before `run`, which reads args[1] and counts on args.begin() + 2 being valid.
  if (args.size() < 2) return show_usage();
  // A fault stops the command before its options are parsed and before any service is touched. It
  // is reported under the command's main API whatever its code.
  if (const auto code = injected_fault("sc " + command_name)) return report_failure(command->api, *code);
  const auto result = command->run(args[1], args);
  if (result) {
    write_text(stdout, *result);
    return 0;
  }
  const std::uint32_t code = result.error().code;
  // Has to precede the report below, or a usage error would be printed as a failed API call.
  if (code == ERROR_INVALID_COMMAND_LINE) return show_usage();
  // For a missing service, stop names OpenService and exits with 1060; for other errors it names
  // ControlService. create has the same API in both places.
  return report_failure(code == ERROR_SERVICE_DOES_NOT_EXIST ? command->open_api : command->api, code);
}

}  // namespace winsim::tools
