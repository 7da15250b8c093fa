/*
 * Converts a service's status to and from JSON and brings stored records in line with the
 * processes behind them. find_service yields an iterator into the caller's document, and settle
 * corrects that record in place or erases it. The functions work on a document in memory, so the
 * caller loads it first and stores it after a change.
 */
#include "scm/records.hpp"

#include "winerror.h"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"

namespace winsim::scm {

Json::iterator find_service(Json& doc, std::string_view name) {
  // Keys keep their registered spelling, so an exact lookup of "svc" would miss "Svc"; the scan
  // compares without case.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (iequals(it.key(), name)) return it;
  }
  return doc.end();
}

Json status_to_json(const SERVICE_STATUS& status) {
  return {{"dwServiceType", status.dwServiceType},
          {"dwCurrentState", status.dwCurrentState},
          {"dwControlsAccepted", status.dwControlsAccepted},
          {"dwWin32ExitCode", status.dwWin32ExitCode},
          {"dwServiceSpecificExitCode", status.dwServiceSpecificExitCode},
          {"dwCheckPoint", status.dwCheckPoint},
          {"dwWaitHint", status.dwWaitHint}};
}

SERVICE_STATUS status_from_json(const Json& status) {
  return SERVICE_STATUS{status.at("dwServiceType").get<DWORD>(),
                        status.at("dwCurrentState").get<DWORD>(),
                        status.at("dwControlsAccepted").get<DWORD>(),
                        status.at("dwWin32ExitCode").get<DWORD>(),
                        status.at("dwServiceSpecificExitCode").get<DWORD>(),
                        status.at("dwCheckPoint").get<DWORD>(),
                        status.at("dwWaitHint").get<DWORD>()};
}

Json stopped_runtime(std::uint32_t service_type, std::uint32_t exit_code) {
  return {{"status", status_to_json({service_type, SERVICE_STOPPED, 0, exit_code, 0, 0, 0})},
          {"pid", 0},
          {"status_reports", Json::array()}};
}

std::uint32_t current_state(const Json& record) {
  return record.at("runtime").at("status").at("dwCurrentState").get<std::uint32_t>();
}

bool settle(Json& doc, Json::iterator& record) {
  Json& runtime = record->at("runtime");
  if (current_state(*record) != SERVICE_STOPPED) {
    const int pid = runtime.value("pid", 0);
    // The start time is checked with the pid, so that a later process given the same number does
    // not pass for the service.
    if (!process_alive(pid, runtime.value("process_start_time", std::uint64_t{0}))) {
      Json& status = runtime["status"];
      status = status_to_json(
          {status.at("dwServiceType").get<DWORD>(), SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0});
      runtime["pid"] = 0;
    }
  }
  // The state is read again because the block above may just have set it to stopped: a marked
  // service whose process died is erased in the same call. Erasing invalidates the iterator, so it
  // becomes end() and must not be dereferenced after false.
  if (current_state(*record) == SERVICE_STOPPED && record->value("marked_for_delete", false)) {
    doc.erase(record);
    record = doc.end();
    return false;
  }
  return true;
}

}  // namespace winsim::scm
