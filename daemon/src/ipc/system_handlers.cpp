/*
 * Answers the two system calls. The process id is ready at once and goes out as a single response,
 * while the pong call returns its stream first and a spawned task feeds it, sharing only the
 * channel with the caller.
 */
#include "ipc/system_handlers.hpp"

#include <asio/this_coro.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/process_id.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::handlers";
constexpr std::size_t kPongChannelCapacity = 2;

asio::awaitable<void> pong_task(ResponseSender sender, async::Clock& clock, async::Clock::Duration interval) {
  for (unsigned count = 1; count <= kPongLimit; ++count) {
    json::SortedValue payload{{"pong", true}, {"count", count}};
    // Waits while two pongs are still unread, so a slow client holds the task back.
    if (!co_await sender.send(make_success_response("system-pong", payload_text(payload)))) {
      log::info(kTarget, "Client disconnected, stopping pong");
      co_return;
    }
    // Also runs after the last pong, so the stream ends one interval later.
    co_await clock.sleep_for(interval);
  }
}

}  // namespace

ResponseStream system_pid() {
  const json::SortedValue payload{{"pid", static_cast<unsigned>(process::current_process_id())}};
  return single_response_stream(make_success_response("system-pid", payload_text(payload)));
}

asio::awaitable<ResponseStream> system_pong(const ServiceContext& context) {
  log::info(kTarget, "System pong request received");
  auto [sender, stream] = ResponseChannel::bounded(kPongChannelCapacity);
  // The task keeps a reference to the clock, which must outlive it.
  async::spawn(co_await asio::this_coro::executor,
               pong_task(std::move(sender), *context.clock, context.pong_interval), "system pong");
  co_return std::move(stream);
}

}  // namespace halvane::daemon
