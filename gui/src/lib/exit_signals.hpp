#pragma once
// SIGINT and SIGTERM end the program in order, as the tray's "Exit" does: the signal is taken by
// a task of the runtime (nothing runs inside a signal handler) and `quit` is called there. The
// signals stay caught until the runtime ends, so a second one cannot cut the shutdown short.

#include <functional>

#include <asio.hpp>

namespace halvane::gui {

void watch_exit_signals(const asio::any_io_executor& executor, std::function<void()> quit);

}  // namespace halvane::gui
