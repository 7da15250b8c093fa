/*
 * Each of the two loops waits for a change, checks that the stream is still open, reads the
 * current value and sends a response if that value calls for one. The spawn functions subscribe
 * before they hand the loop to the executor. The loops share nothing: each owns its sender, its
 * receiver and its copy of the protocol word.
 */
#include "ipc/event_forwarding.hpp"

#include <string>

#include "base/async/task.hpp"
#include "base/json.hpp"

namespace halvane::daemon {
namespace {

bool is_failed(const ReconnectState& state) { return state.kind == ReconnectState::Kind::Failed; }

asio::awaitable<void> forward_reconnect_failure(ResponseSender sender, std::weak_ptr<ReconnectManager> weak,
                                                async::Watch<ReconnectState>::Receiver states,
                                                std::string protocol) {
  // Remembering the previous state lets the loop report entries into Failed only. Failed followed
  // by Failed sends one message; Failed, another state, then Failed sends two.
  bool was_failed = is_failed(states.borrow());
  for (;;) {
    auto changed = co_await states.changed();
    // A stream that its client dropped ends its forwarder at the next change, so
    // forwarders do not pile up with every start.
    if (!changed || sender.is_closed()) co_return;
    const bool failed = is_failed(states.borrow());
    if (failed && !was_failed) {
      // The attempt count is read from the manager itself, so if it is gone by now there is
      // nothing to report and the task ends.
      const auto manager = weak.lock();
      if (!manager) co_return;
      const json::SortedValue payload{{"action", "request-new-server-config"},
                                      {"attempt", manager->attempt_count()},
                                      {"max_attempts", manager->config().max_attempts},
                                      {"protocol", protocol},
                                      {"reason", "reconnect-failed"}};
      auto sending = sender.send(make_success_response("vpn-reconnect-failed", payload_text(payload)));
      const bool sent = co_await std::move(sending);
      if (!sent) co_return;
    }
    // Updated on every change, also when nothing was sent, so that leaving Failed arms the next
    // report.
    was_failed = failed;
  }
}

// Unlike the reconnect loop, this one compares with no earlier status: Invoking seen for attempt 1
// and again for attempt 2 sends two messages.
asio::awaitable<void> forward_cli_reconnect_events(ResponseSender sender,
                                                   async::Watch<CliReconnectStatus>::Receiver statuses,
                                                   std::string protocol) {
  using Code = CliReconnectStatus::Code;
  for (;;) {
    auto changed = co_await statuses.changed();
    if (!changed || sender.is_closed()) co_return;
    // A copy, so nothing borrowed from the watch is held across the send below.
    const CliReconnectStatus status = statuses.borrow();
    std::optional<proto::Response> response;
    switch (status.code) {
      case Code::Invoking: {
        const json::SortedValue payload{
            {"action", "cli-reconnect-invoking"}, {"attempt", status.attempt}, {"protocol", protocol}};
        response = make_success_response("vpn-cli-reconnect", payload_text(payload));
        break;
      }
      case Code::Succeeded: {
        const json::SortedValue payload{{"action", "cli-reconnect-succeeded"}, {"protocol", protocol}};
        response = make_success_response("vpn-cli-reconnect", payload_text(payload));
        break;
      }
      // Exhausted does not end the loop; later statuses are still forwarded.
      case Code::Exhausted: {
        const json::SortedValue payload{{"action", "cli-reconnect-exhausted"}, {"protocol", protocol}};
        response = make_success_response("vpn-cli-reconnect-failed", payload_text(payload));
        break;
      }
      // Listed by name without a default, so a compiler that checks switches can point out a newly
      // added code.
      case Code::Idle:
      case Code::Cooldown:
      case Code::Stopped:
        break;
    }
    if (!response) continue;
    auto sending = sender.send(std::move(*response));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return;
  }
}

}  // namespace

// The manager is turned into a weak pointer for the task, and the protocol word is copied because
// the view may not outlive this call.
void spawn_reconnect_event_forwarder(const asio::any_io_executor& executor, ResponseSender sender,
                                     const std::shared_ptr<ReconnectManager>& manager,
                                     std::string_view protocol) {
  async::spawn(executor,
               forward_reconnect_failure(std::move(sender), manager, manager->subscribe_state(),
                                         std::string(protocol)),
               "reconnect event forwarder");
}

// The task gets only the subscription and no pointer to the controller, so it does not keep the
// controller alive.
void spawn_cli_event_forwarder(const asio::any_io_executor& executor, ResponseSender sender,
                               const std::shared_ptr<CliReconnectController>& controller,
                               std::string_view protocol) {
  async::spawn(
      executor,
      forward_cli_reconnect_events(std::move(sender), controller->subscribe_status(), std::string(protocol)),
      "cli reconnect event forwarder");
}

}  // namespace halvane::daemon
