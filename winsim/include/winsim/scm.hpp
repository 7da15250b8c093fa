#pragma once
// The Service Control Manager stand-in, from the controller's side (what sc and
// the service-control API functions do). Services live in <state>/services.json:
// their configuration, and the runtime record of their latest start (status,
// process, start arguments and every status report the service made).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/store.hpp"
#include "winsvc.h"

namespace winsim::scm {

struct ServiceConfig {
  std::string name;
  std::string binary_path;  // the command line the service process is started with
  std::uint32_t service_type = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t start_type = SERVICE_DEMAND_START;
  bool delayed_auto_start = false;
  std::string display_name;  // the name itself when empty
  std::string start_name = "LocalSystem";  // the account the service runs as (sc's obj=)
};

// A change of configuration; members left empty keep their value.
struct ConfigChange {
  std::optional<std::string> binary_path;
  std::optional<std::uint32_t> service_type;
  std::optional<std::uint32_t> start_type;
  std::optional<bool> delayed_auto_start;
  std::optional<std::string> display_name;
  std::optional<std::string> start_name;
};

Outcome<void> create_service(const ServiceConfig& config);
Outcome<void> change_service_config(std::string_view name, const ConfigChange& change);
// Deletes a stopped service; a running one is marked and goes when it stops.
Outcome<void> delete_service(std::string_view name);
// The queries only read the state, so any account may make them.
Outcome<ServiceConfig> query_service_config(std::string_view name);

// The current status. A service whose process is gone without reporting
// SERVICE_STOPPED shows as stopped with exit code 1067.
Outcome<SERVICE_STATUS_PROCESS> query_service_status(std::string_view name);

// Starts the service's command line detached (output to <state>/logs/<name>.log),
// passing `arguments` to its ServiceMain after the service name, and waits until
// the process has registered its control handler and reported a status, or has
// ended (1067), or the SCM timeout passed (1053).
Outcome<SERVICE_STATUS_PROCESS> start_service(std::string_view name,
                                              const std::vector<std::string>& arguments);

// Hands `control` to the service's handler; fails with the handler's answer
// when that is not NO_ERROR. The status once the handler answered.
Outcome<SERVICE_STATUS_PROCESS> control_service(std::string_view name, std::uint32_t control);

// How long the SCM waits for a service to start or answer a control: 30 s, or
// HALVANE_WINSIM_SCM_TIMEOUT_MS.
std::chrono::milliseconds scm_timeout();

}  // namespace winsim::scm
