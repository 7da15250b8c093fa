#pragma once
// The push service's HTTP side, blocking (callers run it on the blocking pool): the device
// check-in, and the registration of a new device and Web Push subscription (check-in, GCM
// registration, Firebase installation, FCM registration). Error texts never carry a token or a key.
// A stop requested on `stop` (the runtime's shutdown) ends the exchange under way.

#include <stop_token>

#include "base/error.hpp"
#include "push/push_settings.hpp"
#include "push/registration_record.hpp"

namespace halvane::gui::push {

// Checks the device in; a first check-in (both zero) gets new credentials. The answer's
// credentials, or the failure ("HTTP status 500", "the answer has no android_id", ...).
Result<PushCheckinSession> checkin(const PushSettings& settings, const PushCheckinSession& device,
                                   std::stop_token stop = {});

// A new registration: new check-in credentials, key pair, authentication secret and token.
Result<PushRegistration> register_device(const PushSettings& settings, std::stop_token stop = {});

}  // namespace halvane::gui::push
