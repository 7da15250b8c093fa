/*
 * Runs a Python crash-report server as a child and reads back what it stored by HTTP requests for
 * JSON lists. The same key goes to the server's command line and into the DSN, so the two agree.
 */
#include "testing/support/crash_server.hpp"

#include <thread>

namespace halvane::testing {

CrashServer::CrashServer(std::string key)
    : key_(std::move(key)), server_("crash_server.py", {"--key", key_}, "crash server") {}

std::string CrashServer::dsn(std::string_view project) const {
  return "http://" + key_ + "@127.0.0.1:" + std::to_string(port()) + "/" + std::string(project);
}

nlohmann::json CrashServer::reports() const { return server_.get("/reports"); }

nlohmann::json CrashServer::envelopes() const { return server_.get("/envelopes"); }

// The list is fetched before the deadline is tested, so a zero timeout still gives one answer. A
// time-out returns a short list without an error, so callers must check its size.
nlohmann::json CrashServer::wait_for_reports(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    nlohmann::json list = reports();
    if (list.size() >= count || std::chrono::steady_clock::now() >= deadline) return list;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace halvane::testing
