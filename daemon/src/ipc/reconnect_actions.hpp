#pragma once
// What each engine's reconnect manager runs to bring a lost tunnel back: start
// the engine again from the last successful start configuration, then point
// an enabled kill switch at the server and probe it from then on. An OpenVPN
// attempt succeeds only once its OpenVPN reports a completed initialization;
// one that exits or fails (a refused password) before that has failed.
// Attempts go through the engine's start gate under the ticket of the tunnel
// they restore: once the user has stopped that tunnel, an attempt starts
// nothing, and one on its way ends before its next change.
//
// The actions hold the engine, the kill switch and their own reconnect manager
// weakly: the manager keeps its action, so a strong handle would keep all of
// them alive for good, and releasing the service state would never run the
// kill switch's clean-up. An action whose engine is gone reports failure.

#include <memory>

#include "ipc/vpn_service.hpp"
#include "network/reconnect/reconnect_manager.hpp"

namespace halvane::daemon {

ReconnectCallback openvpn_reconnect_callback(std::weak_ptr<OpenVpnManager> engine,
                                             std::weak_ptr<KillSwitchManager> kill_switch,
                                             OpenVpnConfigSlot slot,
                                             std::weak_ptr<ReconnectManager> reconnect);

ReconnectCallback wireguard_reconnect_callback(std::weak_ptr<WireguardManager> engine,
                                               std::weak_ptr<KillSwitchManager> kill_switch,
                                               WireguardConfigSlot slot,
                                               std::weak_ptr<ReconnectManager> reconnect);

}  // namespace halvane::daemon
