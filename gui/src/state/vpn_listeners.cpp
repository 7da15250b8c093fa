/*
 * Keeps one listener task per engine and aborts the one it displaces.
 */
#include "state/vpn_listeners.hpp"

#include "state/app_state.hpp"

namespace halvane::gui {

VpnListeners::~VpnListeners() {
  openvpn_.abort();
  wireguard_.abort();
}

async::TaskHandle& VpnListeners::slot(VpnProtocol engine) {
  return engine == VpnProtocol::OpenVpn ? openvpn_ : wireguard_;
}

void VpnListeners::replace(VpnProtocol engine, async::TaskHandle listener) {
  async::TaskHandle previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(slot(engine), std::move(listener));
  }
  // Aborted after the lock is released, so the abort never runs while mutex_ is held.
  previous.abort();
}

void VpnListeners::end(VpnProtocol engine) { replace(engine, async::TaskHandle()); }

}  // namespace halvane::gui
