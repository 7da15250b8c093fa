#pragma once
// The frames of a push session on their way from the connection to the session's handler: a
// bounded queue, so a service that sends faster than messages are handled waits at the connection
// (TCP holds it back) instead of filling the program's memory.

#include <asio.hpp>
#include <cstddef>
#include <functional>

#include "base/async/channel.hpp"
#include "base/error.hpp"
#include "push/mcs_connection.hpp"

namespace halvane::gui::push {

// Frames read ahead of the handler; with kMaxFramePayload each, at most 16 MiB.
inline constexpr std::size_t kFrameQueueCapacity = 16;

using FrameQueue = async::Channel<Result<McsFrame>>;

// Reads with `read` into `frames` until a read fails (that error is queued last) or the receiver
// is gone; waits while the queue is full.
asio::awaitable<void> pump_frames(std::function<asio::awaitable<Result<McsFrame>>()> read, FrameQueue::Sender frames);

}  // namespace halvane::gui::push
