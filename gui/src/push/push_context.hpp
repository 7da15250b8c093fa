#pragma once
// The push module's shared state, managed beside AppState: its settings, the clock of its waits
// and time limits, and the registration lock. Registrations never run at the same time, and the
// lock keeps the last registration in memory for when the settings store cannot be opened.

#include <memory>
#include <optional>

#include "base/async/clock.hpp"
#include "base/async/mutex.hpp"
#include "base/log_repeats.hpp"
#include "push/push_settings.hpp"
#include "push/registration_record.hpp"
#include "webshell/app.hpp"

namespace halvane::gui::push {

class PushContext {
 public:
  // `clock` null: the system clock.
  explicit PushContext(PushSettings settings = {}, async::Clock* clock = nullptr)
      : settings_(std::move(settings)), clock_(clock != nullptr ? clock : &async::system_clock()) {}

  const PushSettings& settings() const { return settings_; }
  async::Clock& clock() const { return *clock_; }

  // Held for each registration; the value is the last registration made or read.
  async::AsyncMutexed<std::optional<PushRegistration>> registration;
  // The notice that a new registration starts: said once until one succeeds, as every session
  // tries again while the service is unreachable.
  log::RepeatFilter registering_notice;

 private:
  PushSettings settings_;
  async::Clock* clock_;
};

// The program's PushContext; stops the program when none is managed.
PushContext& push_context(const webshell::AppHandle& app);

}  // namespace halvane::gui::push
