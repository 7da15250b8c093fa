/*
 * Feeds a queue from a reader coroutine, starting the next read only after the previous result is
 * queued.
 */
#include "push/frame_queue.hpp"

namespace halvane::gui::push {

asio::awaitable<void> pump_frames(std::function<asio::awaitable<Result<McsFrame>>()> read, FrameQueue::Sender frames) {
  while (true) {
    auto frame = co_await read();
    const bool last = !frame.has_value();
    if (!co_await frames.send(std::move(frame)) || last) co_return;
  }
}

}  // namespace halvane::gui::push
