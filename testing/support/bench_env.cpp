#include "testing/support/bench_env.hpp"

#include <cstdlib>
#include <string>

namespace halvane::testing {

std::filesystem::path prepare_daemon_environment(const std::filesystem::path& bin) {
  char pattern[] = "/tmp/halvane-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  for (const char* sub : {"winsim", "ProgramData", "LocalAppData"}) std::filesystem::create_directories(root / sub);
  ::setenv("HALVANE_WINSIM_DIR", (root / "winsim").c_str(), 1);
  ::setenv("PROGRAMDATA", (root / "ProgramData").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "LocalAppData").c_str(), 1);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((bin / "tools").string() + ":" + (path ? path : "")).c_str(), 1);
  ::setenv("HALVANE_LOG", "warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("HALVANE_CRASH_DSN", "http://00000000000000000000000000000000@127.0.0.1:9/2", 1);
  return root;
}

}  // namespace halvane::testing
