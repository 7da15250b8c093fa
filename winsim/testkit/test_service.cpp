// A small service for the tests of the Service Control Manager stand-in.
//
// Started by `sc start`, it registers its handler under the name it is given,
// reports RUNNING (stoppable, accepts shutdown), waits for STOP, reports
// STOP_PENDING from the handler and STOPPED from ServiceMain. It prints its
// ServiceMain arguments and every failed call to its output (the service log).
// Options (from the service's binPath):
//   --stop-answer=N          the handler answers STOP with N instead of stopping
//   --handler-name=NAME      registers the handler under NAME
//   --no-dispatcher          never connects to the SCM; waits to be killed
//   --print-command-line     no service: prints CommandLineToArgvW(GetCommandLineW())
//                            as a JSON array and exits

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "windows.h"
#include "winsim/text.hpp"

namespace {

struct Settings {
  DWORD stop_answer = NO_ERROR;
  std::u16string handler_name;
};

Settings settings;
SERVICE_STATUS_HANDLE status_handle = nullptr;
std::mutex mutex;
std::condition_variable stop_requested;
bool stopping = false;

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool report(DWORD state, DWORD accepted, DWORD check_point, DWORD wait_hint) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, NO_ERROR, 0, check_point, wait_hint};
  if (SetServiceStatus(status_handle, &status)) return true;
  print("SetServiceStatus failed " + std::to_string(GetLastError()));
  return false;
}

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      if (settings.stop_answer != NO_ERROR) return settings.stop_answer;
      report(SERVICE_STOP_PENDING, 0, 1, 3000);
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      stop_requested.notify_all();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
  nlohmann::json args = nlohmann::json::array();
  for (DWORD i = 0; i < argc; ++i) args.push_back(winsim::to_utf8(argv[i]));
  print("ServiceMain " + args.dump());
  const std::u16string name = settings.handler_name.empty() ? std::u16string(argv[0]) : settings.handler_name;
  status_handle = RegisterServiceCtrlHandlerExW(name.c_str(), handler, nullptr);
  if (status_handle == nullptr) {
    print("RegisterServiceCtrlHandlerExW failed " + std::to_string(GetLastError()));
    return;
  }
  if (!report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0)) return;
  std::unique_lock lock(mutex);
  stop_requested.wait(lock, [] { return stopping; });
  lock.unlock();
  report(SERVICE_STOPPED, 0, 0, 0);
}

int print_command_line() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < count; ++i) out.push_back(winsim::to_utf8(args[i]));
  LocalFree(args);
  print(out.dump());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--print-command-line") return print_command_line();
    if (arg == "--no-dispatcher") {
      for (;;) pause();
    }
    if (arg.starts_with("--stop-answer=")) settings.stop_answer = std::stoul(std::string(arg.substr(14)));
    if (arg.starts_with("--handler-name=")) settings.handler_name = winsim::to_utf16(arg.substr(15));
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"WinsimTestService"), service_main},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    print("StartServiceCtrlDispatcherW failed " + std::to_string(GetLastError()));
    return 1;
  }
  return 0;
}
