#pragma once
// The service records in services.json, shared by the controller's side and
// the service process's dispatcher.

#include <cstdint>
#include <string>
#include <string_view>

#include "winsim/store.hpp"
#include "winsvc.h"

namespace winsim::scm {

inline constexpr std::string_view kServicesFile = "services.json";

// Environment variables that `sc start` gives a service process.
inline constexpr const char* kServiceNameVariable = "HALVANE_WINSIM_SERVICE";
inline constexpr const char* kServiceNonceVariable = "HALVANE_WINSIM_SERVICE_NONCE";

// The service named `name` (compared case-insensitively), or doc.end().
Json::iterator find_service(Json& doc, std::string_view name);

Json status_to_json(const SERVICE_STATUS& status);
SERVICE_STATUS status_from_json(const Json& status);

// The runtime record of a service that is not running, stopped with `exit_code`.
Json stopped_runtime(std::uint32_t service_type, std::uint32_t exit_code);

// Brings a record up to date: a process gone without reporting SERVICE_STOPPED
// leaves the service stopped with 1067, and a stopped service marked for
// deletion is deleted. False when the record is gone.
bool settle(Json& doc, Json::iterator& record);

std::uint32_t current_state(const Json& record);

}  // namespace winsim::scm
