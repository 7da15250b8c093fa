#pragma once
// The control endpoint between the SCM stand-in and a service process's
// dispatcher: an abstract Unix socket named from the start's nonce. A request
// is one control code; the answer is the handler's DWORD result.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "winsim/store.hpp"

namespace winsim::scm {

// The listening socket of the dispatcher, or -1 (errno set).
int listen_for_controls(std::string_view nonce);

// Accepts one request on `listen_fd` and answers it with `handle(control)`.
void serve_control(int listen_fd, const std::function<std::uint32_t(std::uint32_t)>& handle);

// Sends `control` and returns the handler's answer. Fails with 1061 when no
// dispatcher listens, 1053 when none answers within `timeout`.
Outcome<std::uint32_t> send_control(std::string_view nonce, std::uint32_t control,
                                    std::chrono::milliseconds timeout);

}  // namespace winsim::scm
