/*
 * Runs netsh commands through a replaceable runner and turns each outcome into a value or an
 * error. The logged calls go through run_raw, which reports a process that could not be run at
 * all, and then judge exit code and output themselves. "No rules match" with a non-zero exit is
 * success for run, an empty optional for the public look_up and an error for capture. Apart from
 * run_raw's result, output is cleared of invalid UTF-8 before it leaves as text.
 */
#include "network/killswitch/netsh.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch::windows";
constexpr std::string_view kNoRulesMatch = "No rules match";

std::string joined(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

// netsh's answer when the rule asked for is not there.
bool says_no_rules_match(const process::Output& output) {
  return output.stdout_bytes.find(kNoRulesMatch) != std::string::npos ||
         output.stderr_bytes.find(kNoRulesMatch) != std::string::npos;
}

// What a failure said: netsh writes most of its errors to standard output.
std::string failure_text(const process::Output& output) {
  const std::string& text = output.stderr_bytes.empty() ? output.stdout_bytes : output.stderr_bytes;
  std::string decoded = json::replace_invalid_utf8(text);
  // Strips line breaks at both ends but keeps spaces: in "\r\nAccess denied.\r\n" the first kept
  // position is 2 and the last 15, so 14 characters remain.
  const auto first = decoded.find_first_not_of("\r\n");
  if (first == std::string::npos) return {};
  return decoded.substr(first, decoded.find_last_not_of("\r\n") - first + 1);
}

}  // namespace

NetshRunner system_netsh_runner() {
  return
      [](const std::vector<std::string>& args) { return process::run({.program = "netsh", .args = args}); };
}

Result<process::Output> Netsh::run_raw(const std::vector<std::string>& args) const {
  auto output = runner_(args);
  if (!output) return fail(fmt::format("Failed to run netsh: {}", output.error().to_string()));
  return output;
}

Status Netsh::run(const std::vector<std::string>& args) const {
  log::debug(kLogTarget, "Running: netsh {}", joined(args));
  auto output = run_raw(args);
  if (!output) return std::unexpected(output.error());
  if (output->exit_code == 0) return {};
  std::string failed = fmt::format("netsh command failed: stdout={}, stderr={}",
                                   json::replace_invalid_utf8(output->stdout_bytes),
                                   json::replace_invalid_utf8(output->stderr_bytes));
  // Checked after the exit code, so the phrase turns a failure into success but plays no part when
  // netsh exits with 0.
  if (says_no_rules_match(*output)) {
    absent_rules_->write(log::Level::Warn, kLogTarget, std::move(failed));
    return {};
  }
  log::warn(kLogTarget, "{}", failed);
  return fail(fmt::format("netsh failed: {}", failure_text(*output)));
}

Result<std::string> Netsh::capture(const std::vector<std::string>& args) const {
  auto output = look_up(args, false);
  if (!output) return std::unexpected(output.error());
  // With false, look_up does not return nullopt, so the empty string is a fallback that is not
  // reached.
  return std::move(*output).value_or("");
}

Result<std::optional<std::string>> Netsh::look_up(const std::vector<std::string>& args) const {
  return look_up(args, true);
}

Result<std::optional<std::string>> Netsh::look_up(const std::vector<std::string>& args,
                                                  bool may_be_missing) const {
  log::debug(kLogTarget, "Running (capture): netsh {}", joined(args));
  auto output = run_raw(args);
  if (!output) return std::unexpected(output.error());
  // Tested before the exit code: a caller who allows absence gets nullopt whatever code netsh
  // ended with.
  if (may_be_missing && says_no_rules_match(*output)) return std::nullopt;
  if (output->exit_code != 0)
    return fail(fmt::format("netsh {} failed: {}", joined(args), failure_text(*output)));
  return json::replace_invalid_utf8(output->stdout_bytes);
}

}  // namespace halvane::daemon
