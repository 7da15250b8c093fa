/*
 * Builds the settings by starting from the defaults and laying the environment over them one
 * variable at a time. Texts are copied as they are, whereas the port is parsed and the CA file is
 * read whole; the first of these two that fails ends the call with an error, so no half-filled
 * settings get out.
 */
#include "push/push_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace halvane::gui::push {

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void override_text(std::string& field, const char* name) {
  if (const char* value = variable(name)) field = value;
}

}  // namespace

Result<PushSettings> push_settings_from_environment() {
  PushSettings settings;
  override_text(settings.firebase_app_id, "HALVANE_FIREBASE_APP_ID");
  override_text(settings.firebase_project_id, "HALVANE_FIREBASE_PROJECT_ID");
  override_text(settings.firebase_api_key, "HALVANE_FIREBASE_API_KEY");
  override_text(settings.default_sender_key, "HALVANE_PUSH_SENDER_KEY");
  override_text(settings.checkin_url, "HALVANE_PUSH_CHECKIN_URL");
  override_text(settings.gcm_register_url, "HALVANE_PUSH_REGISTER_URL");
  override_text(settings.installations_url, "HALVANE_PUSH_INSTALLATIONS_URL");
  override_text(settings.registrations_url, "HALVANE_PUSH_REGISTRATIONS_URL");
  override_text(settings.send_endpoint, "HALVANE_PUSH_SEND_ENDPOINT");
  override_text(settings.mcs_host, "HALVANE_PUSH_MCS_HOST");
  if (const char* port = variable("HALVANE_PUSH_MCS_PORT")) {
    std::string_view text(port);
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit: "12x" gives 12 with `end` short of
    // the text and is refused. "65536" parses and fails the range test, which also keeps the cast
    // below from wrapping it to 0.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
      return std::unexpected(Error("HALVANE_PUSH_MCS_PORT must be a port from 1 to 65535, not \"" + std::string(text) + "\""));
    }
    settings.mcs_port = static_cast<std::uint16_t>(value);
  }
  if (const char* file = variable("HALVANE_PUSH_MCS_CA_FILE")) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    // An empty file is refused as well, since empty trust anchors would mean the system's roots.
    if (!in || pem.str().empty()) {
      return std::unexpected(Error(std::string("failed to read HALVANE_PUSH_MCS_CA_FILE ") + file));
    }
    settings.mcs_trust_anchors = pem.str();
  }
  return settings;
}

}  // namespace halvane::gui::push
