#pragma once
// Where the push module reaches Firebase Cloud Messaging and as whom: the program's Firebase
// project identifiers, the service's endpoints, the MCS host and the trust anchors of its TLS
// connection, and the connection's time limits. The defaults are the shipped program's; the
// program reads each endpoint and identifier from its environment variable when that is set.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace halvane::gui::push {

struct PushSettings {
  // The program's Firebase project.
  std::string firebase_app_id = "1:60318527794:web:b7e04c19d2a85f3e6b910d";
  std::string firebase_project_id = "halvane";
  std::string firebase_api_key = "Qv7Lm2Rx9Tp4Wk8Ns3Hd6Yb1Jf5Gc0Zu_Ea-Kor";
  // The application-server key that registrations name when the program configures none.
  std::string default_sender_key =
      "BDOU99-h67HcA6JeFXHbSNMu7e2yNNu3RzoMj8TM4W88jITfq7ZmPvIM1Iv-4_l2LxQcYwhqby2xGpWwzjfAnG4";

  // Device check-in and the three registration steps.
  std::string checkin_url = "https://android.clients.google.com/checkin";
  std::string gcm_register_url = "https://android.clients.google.com/c2dm/register3";
  std::string installations_url = "https://firebaseinstallations.googleapis.com/v1/projects/";
  std::string registrations_url = "https://fcmregistrations.googleapis.com/v1/projects/";
  // What a subscription's endpoint starts with; the device's GCM token follows.
  std::string send_endpoint = "https://fcm.googleapis.com/fcm/send/";
  // The application name under which the device registers with GCM.
  std::string gcm_app = "org.chromium.linux";

  // The long-lived MCS connection.
  std::string mcs_host = "mtalk.google.com";
  std::uint16_t mcs_port = 5228;
  std::string mcs_domain = "mcs.android.com";
  // PEM certificates that the MCS server must chain to; empty: the system's trusted roots.
  std::string mcs_trust_anchors;

  // Name resolution, TCP, TLS and the login's answer must each end within this.
  std::chrono::milliseconds connect_timeout{30'000};
  // After this long without a frame from the service the program sends a heartbeat ping; when
  // nothing arrives for `heartbeat_timeout` after it, the connection is dead.
  std::chrono::milliseconds heartbeat_interval{240'000};
  std::chrono::milliseconds heartbeat_timeout{30'000};
};

// The shipped settings with the environment's overrides: HALVANE_FIREBASE_APP_ID,
// HALVANE_FIREBASE_PROJECT_ID, HALVANE_FIREBASE_API_KEY, HALVANE_PUSH_SENDER_KEY,
// HALVANE_PUSH_CHECKIN_URL, HALVANE_PUSH_REGISTER_URL, HALVANE_PUSH_INSTALLATIONS_URL,
// HALVANE_PUSH_REGISTRATIONS_URL, HALVANE_PUSH_SEND_ENDPOINT, HALVANE_PUSH_MCS_HOST,
// HALVANE_PUSH_MCS_PORT (1-65535) and HALVANE_PUSH_MCS_CA_FILE (PEM trust anchors). An empty
// variable counts as unset; a port out of range or an unreadable CA file is an error.
Result<PushSettings> push_settings_from_environment();

}  // namespace halvane::gui::push
