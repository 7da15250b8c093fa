#pragma once
// The kill switch's only way to the Windows Firewall: netsh command lines.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/log_repeats.hpp"
#include "base/process.hpp"

namespace halvane::daemon {

// Runs "netsh" with one argument list to its end. The default starts the
// program from PATH; tests run the stand-in in-process.
using NetshRunner = std::function<Result<process::Output>(const std::vector<std::string>& args)>;

NetshRunner system_netsh_runner();

class Netsh {
 public:
  explicit Netsh(NetshRunner runner = system_netsh_runner()) : runner_(std::move(runner)) {}

  // A command whose output only tells failure. A non-zero exit whose output
  // says "No rules match" (a rule that is not there) counts as success; its
  // warning is said once, and again only when netsh's answer changes (a
  // kill-switch change deletes every rule it may have made, most of them
  // absent), the repeats at debug level. Copies share that memory.
  Status run(const std::vector<std::string>& args) const;
  // A look-up: its standard output, or the failure of any non-zero exit.
  Result<std::string> capture(const std::vector<std::string>& args) const;
  // A look-up of something that may be missing: as capture, but none when
  // netsh answers "No rules match".
  Result<std::optional<std::string>> look_up(const std::vector<std::string>& args) const;
  // Runs the command without logging or judging it.
  Result<process::Output> run_raw(const std::vector<std::string>& args) const;

 private:
  Result<std::optional<std::string>> look_up(const std::vector<std::string>& args, bool may_be_missing) const;

  NetshRunner runner_;
  std::shared_ptr<log::RepeatFilter> absent_rules_ = std::make_shared<log::RepeatFilter>();
};

}  // namespace halvane::daemon
