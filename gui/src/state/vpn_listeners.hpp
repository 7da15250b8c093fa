#pragma once
// The listener task that follows the rest of each engine's last successful start stream. A new
// successful start of an engine replaces its listener and a stop ends it, so one give-up of the
// daemon reaches the page once and the streams of earlier starts do not pile up.

#include <mutex>

#include "base/async/task.hpp"

namespace halvane::gui {

enum class VpnProtocol : std::uint8_t;

class VpnListeners {
 public:
  VpnListeners() = default;
  VpnListeners(const VpnListeners&) = delete;
  VpnListeners& operator=(const VpnListeners&) = delete;
  ~VpnListeners();

  // Makes `listener` the engine's listener and ends the one it replaces.
  void replace(VpnProtocol engine, async::TaskHandle listener);
  // Ends the engine's listener, if any.
  void end(VpnProtocol engine);

 private:
  std::mutex mutex_;
  async::TaskHandle openvpn_;
  async::TaskHandle wireguard_;
  async::TaskHandle& slot(VpnProtocol engine);
};

}  // namespace halvane::gui
