/*
 * Turns OpenVPN's output and exit into the manager's status, its other slots and the events it
 * broadcasts. Two reader coroutines take one line at a time, repair broken UTF-8 and pass the line
 * to its handler; for standard output, classify_stdout_line picks the rule that decides what
 * changes. A third coroutine waits for the stdout reader and then for the child, so the last lines
 * are handled before the exit resets the slots. The handlers share the OpenVpnManager and look at
 * the current status, so that a loss already reported is not reported again. holds_output_marker
 * serves the configuration check with the same texts.
 */
#include "vpn/openvpn/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "vpn/openvpn/status_file.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLog = "halvane_daemon::vpn::openvpn";

// The texts by which the engine reads OpenVPN's output (lower-cased but for
// the pushed options' prefix).
constexpr std::string_view kReplayMarker = "may be a replay";
constexpr std::string_view kInitializedMarker = "initialization sequence completed";
constexpr std::string_view kExitingMarker = "process exiting";
constexpr std::string_view kAuthFailedMarker = "auth_failed";
constexpr std::string_view kHandshakeFailedMarker = "tls handshake failed";
constexpr std::string_view kNegotiationFailedMarker = "tls key negotiation failed";
// The classifier looks for the longer text on the next line, while kOutputMarkers lists this
// shorter one, which covers the longer text too.
constexpr std::string_view kConnectionResetMarker = "connection reset";
constexpr std::string_view kConnectionResetRestartMarker = "connection reset, restarting";
constexpr std::string_view kRestartingMarker = "process restarting";
constexpr std::string_view kOptionsErrorMarker = "options error:";
constexpr std::string_view kPushReplyPrefix = "PUSH_REPLY,";
// The texts that a configuration may not hold. They are compared with lower-cased text, so
// "push_reply" is spelled out here: the upper-case kPushReplyPrefix could never match. The replay
// text belongs in the list because a line that holds it is dropped, whatever else it reports. A
// text added to the classifier's rules for status changes belongs here too.
constexpr std::string_view kOutputMarkers[] = {
    kReplayMarker,          kInitializedMarker,     kExitingMarker,
    kAuthFailedMarker,      kHandshakeFailedMarker, kNegotiationFailedMarker,
    kConnectionResetMarker, kRestartingMarker,      "push_reply"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void send(OpenVpnManager& manager, OpenVpnEvent event) { manager.event_sender.send(std::move(event)); }

// A line as the events carry it: text that is not UTF-8 gets U+FFFD in place
// of the broken bytes, so that reading goes on.
std::string as_text(std::string line) {
  return paths::is_valid_utf8(line) ? std::move(line) : json::replace_invalid_utf8(line);
}

// Sets Error with `line` and broadcasts `Error` with `message`, unless `keep`
// holds for the status: then the line is passed on as it is.
template <class Keep>
void report_unless(OpenVpnManager& manager, const std::string& line, std::string message, Keep keep) {
  // The test and the change are made in one modify call, so both act on the same status. The event
  // goes out afterwards, chosen by what the call returned.
  const bool reported = manager.status.modify([&](ConnectionStatus& status) {
    if (keep(status)) return false;
    status = ConnectionError{line};
    return true;
  });
  if (reported) {
    send(manager, openvpn_event::Error{std::move(message)});
  } else {
    send(manager, openvpn_event::Stdout{line});
  }
}

}  // namespace

StdoutRule classify_stdout_line(std::string_view line) {
  const std::string text = lower(line);
  if (contains(text, kReplayMarker)) return StdoutRule::Replay;
  // Has to come before the rules that change the status: such a line quotes the configuration, and
  // a quoted "process exiting" would otherwise set Disconnected.
  if (contains(text, kOptionsErrorMarker)) return StdoutRule::Other;
  if (contains(text, kInitializedMarker)) {
    return contains(text, "with errors") ? StdoutRule::InitializedWithErrors : StdoutRule::Initialized;
  }
  if (contains(text, kExitingMarker)) return StdoutRule::Exiting;
  if (contains(text, kAuthFailedMarker)) return StdoutRule::AuthFailed;
  if (contains(text, kHandshakeFailedMarker) || contains(text, kNegotiationFailedMarker))
    return StdoutRule::HandshakeFailed;
  // "Connection reset, restarting [0]" stops here. The signal line that follows it,
  // "SIGUSR1[soft,connection-reset] received, process restarting", has a hyphen in place of the
  // space and goes on to the next rule.
  if (contains(text, kConnectionResetRestartMarker)) return StdoutRule::ConnectionReset;
  if (contains(text, kRestartingMarker)) return StdoutRule::Restarting;
  return StdoutRule::Other;
}

// Finds the texts anywhere, even inside a longer word, as the classifier does. Empty text holds
// none.
bool holds_output_marker(std::string_view text) {
  const std::string lowered = lower(text);
  return std::ranges::any_of(kOutputMarkers, [&](std::string_view marker) { return contains(lowered, marker); });
}

std::optional<TunnelAddresses> pushed_tunnel_addresses(std::string_view line) {
  // Searches the line as printed, with the prefix in upper case. A reply without usable addresses
  // still gives a result, with both fields unset, so the caller's slot then loses the addresses of
  // an earlier reply.
  const auto start = line.find(kPushReplyPrefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view options = line.substr(start + kPushReplyPrefix.size());
  // OpenVPN prints the message in single quotes; cutting at the closing one keeps it and the text
  // after it out of the last option. Without a quote, the rest of the line is read.
  if (const auto end = options.find('\''); end != std::string_view::npos) options = options.substr(0, end);
  TunnelAddresses addresses;
  std::istringstream list{std::string(options)};
  for (std::string option; std::getline(list, option, ',');) {
    std::istringstream words(option);
    std::string name, address;
    // Only the first two words count, so the netmask or peer address after them is ignored. A
    // missing address stays empty, fails to parse and leaves the field as it was; of repeated
    // options, the last valid one wins.
    words >> name >> address;
    asio::error_code ec;
    if (name == "ifconfig") {
      const auto v4 = asio::ip::make_address_v4(address, ec);
      if (!ec) addresses.ipv4 = v4;
    } else if (name == "ifconfig-ipv6") {
      // The address comes with its prefix length, as in "ADDR/64", which the parser would reject;
      // without a slash the whole word is used.
      const auto v6 = asio::ip::make_address_v6(address.substr(0, address.find('/')), ec);
      if (!ec) addresses.ipv6 = v6;
    }
  }
  return addresses;
}

void handle_stdout_line(OpenVpnManager& manager, const std::string& line) {
  log::debug(kLog, "OpenVPN stdout: {}", line);
  switch (classify_stdout_line(line)) {
    case StdoutRule::Replay:
      return;
    case StdoutRule::InitializedWithErrors:
      send(manager, openvpn_event::Error{"Initialization completed with errors"});
      do_update_status(manager);
      send(manager, openvpn_event::InitializationCompleted{true});
      return;
    case StdoutRule::Initialized: {
      const auto remotes = manager.remote_addresses.get();
      Connected connected;
      // Either list may be empty, and front() on an empty vector is undefined; that family then
      // stays unset.
      if (!remotes.ipv4.empty()) connected.ipv4 = remotes.ipv4.front();
      if (!remotes.ipv6.empty()) connected.ipv6 = remotes.ipv6.front();
      // Set before the events go out, so that a receiver that asks for the status on Connected
      // finds it already changed.
      manager.status.set(connected);
      send(manager, openvpn_event::Connected{});
      do_update_status(manager);
      send(manager, openvpn_event::InitializationCompleted{false});
      return;
    }
    case StdoutRule::Exiting:
      // The process is still running at this point. When it then exits with code 0,
      // handle_openvpn_exit finds Disconnected and sends no second Exiting.
      manager.status.set(Disconnected{});
      do_update_status(manager);
      send(manager, openvpn_event::Exiting{});
      return;
    case StdoutRule::AuthFailed:
      manager.status.set(ConnectionError{line});
      send(manager, openvpn_event::Error{"Authentication failed"});
      return;
    case StdoutRule::HandshakeFailed:
      // OpenVPN reports one failed handshake in two lines, "TLS key negotiation failed" and then
      // "TLS handshake failed". During a start the first sets the error and broadcasts it; the
      // second finds the error set and goes out as plain Stdout.
      report_unless(manager, line, fmt::format("TLS error: {}", line), [](const ConnectionStatus& status) {
        return std::holds_alternative<Connected>(status) || std::holds_alternative<ConnectionError>(status);
      });
      return;
    case StdoutRule::ConnectionReset:
      manager.status.set(ConnectionError{line});
      send(manager, openvpn_event::Error{"Connection reset"});
      return;
    case StdoutRule::Restarting:
      // Unlike a failed handshake, a restart while connected is reported, as the tunnel is lost.
      // After a connection reset the error is already set, so the restart line goes out as Stdout.
      report_unless(
          manager, line, fmt::format("OpenVPN restarting: {}", line),
          [](const ConnectionStatus& status) { return std::holds_alternative<ConnectionError>(status); });
      return;
    case StdoutRule::Other:
      if (auto pushed = pushed_tunnel_addresses(line)) manager.tunnel_addresses.set(*pushed);
      send(manager, openvpn_event::Stdout{line});
      return;
  }
}

void handle_stderr_line(OpenVpnManager& manager, const std::string& line) {
  log::warn(kLog, "OpenVPN stderr: {}", line);
  send(manager, openvpn_event::Stderr{line});
  const std::string text = lower(line);
  // The lower-cased copy lets "ERROR" and "Fatal" count alike. The status keeps the line as it was
  // printed.
  if (contains(text, "error") || contains(text, "fatal")) manager.status.set(ConnectionError{line});
}

void handle_openvpn_exit(OpenVpnManager& manager, const std::shared_ptr<Child>& child, int exit_code) {
  // The comparison and the reset share one modify call, so a start in between cannot have its new
  // child cleared by the watcher of the old one.
  const bool current = manager.process.modify([&](std::optional<ProcessManager>& process) {
    if (!process || process->child != child) return false;
    process.reset();
    return true;
  });
  // A stop or a newer start has taken the child over.
  if (!current) return;
  log::info(kLog, "OpenVPN process exited with code {}", exit_code);
  manager.pid.set(std::nullopt);
  manager.server_port.set(std::nullopt);
  manager.protocol.set(std::nullopt);
  manager.tunnel_addresses.set({});
  if (exit_code == 0) {
    // A ConnectionError stays in place, so the cause reported earlier is not lost when OpenVPN
    // then ends normally.
    const bool was_up = manager.status.modify([](ConnectionStatus& status) {
      if (!std::holds_alternative<Connected>(status) && !std::holds_alternative<Connecting>(status))
        return false;
      status = Disconnected{};
      return true;
    });
    if (was_up) send(manager, openvpn_event::Exiting{});
  } else {
    const std::string message = fmt::format("OpenVPN exited with code {}", exit_code);
    manager.status.set(ConnectionError{message});
    send(manager, openvpn_event::Error{message});
  }
  // Comes last, so that the refresh sees the emptied slots and the final status.
  update_status(manager);
}

// The arguments are taken by value because the coroutine outlives its caller: its frame keeps the
// manager alive and owns the reader across each wait.
asio::awaitable<void> read_openvpn_stdout(std::shared_ptr<OpenVpnManager> manager,
                                          std::unique_ptr<LineReader> out) {
  while (auto line = co_await out->next_line()) handle_stdout_line(*manager, as_text(std::move(*line)));
  log::debug(kLog, "OpenVPN stdout monitoring ended");
}

asio::awaitable<void> read_openvpn_stderr(std::shared_ptr<OpenVpnManager> manager,
                                          std::unique_ptr<LineReader> err) {
  while (auto line = co_await err->next_line()) handle_stderr_line(*manager, as_text(std::move(*line)));
  log::debug(kLog, "OpenVPN stderr monitoring ended");
}

asio::awaitable<void> watch_openvpn_exit(std::shared_ptr<OpenVpnManager> manager,
                                         std::shared_ptr<Child> child, async::TaskHandle stdout_reader) {
  // Without this wait the exit could be handled while lines are still unread, and a late "process
  // exiting" or pushed address would then change slots that were already reset.
  co_await stdout_reader.join();
  const int exit_code = co_await child->wait();
  handle_openvpn_exit(*manager, child, exit_code);
}

}  // namespace halvane::daemon
