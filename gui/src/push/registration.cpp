/*
 * Obtains the device's registration and keeps it, with the ids of received messages, in the
 * settings store. Both registering coroutines take the PushContext's lock first and hold it to
 * their end, so a second load waits and can then read what the first one stored. The network work
 * runs on the blocking pool; the store is opened afresh for each operation that is given the
 * application. Problems with writing the store are logged, not returned, so a registration that
 * succeeded still reaches the caller.
 */
#include "push/registration.hpp"

#include <algorithm>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"
#include "push/fcm_client.hpp"
#include "push/push_context.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui::push {

namespace {

constexpr std::string_view kLog = "halvanevpn_lib::fcm::registration";

asio::awaitable<Result<PushRegistration>> register_now(const webshell::AppHandle& app) {
  // The closure owns a copy of the settings and a stop token, so the work on the pool refers to
  // neither `app` nor the PushContext.
  auto registering =
      async::run_blocking(app.runtime().blocking_pool(),
                          [settings = push_context(app).settings(), stop = app.runtime().stop_token()] {
                            return register_device(settings, stop);
                          });
  auto registered = co_await std::move(registering);
  if (!registered) co_return fail("FCM registration failed", registered.error());
  log::info(kLog, "[FCM] Registered successfully");
  co_return registered;
}

// A store that cannot be opened or saved costs only the persistence: the callers still return the
// registration and keep it in the PushContext.
void persist(const webshell::AppHandle& app, const PushRegistration& registration) {
  auto store = open_settings_store(app);
  if (!store) {
    log::warn(kLog, "[FCM] Failed to open store for saving registration: {}", store.error().to_string());
    return;
  }
  auto value = protected_registration(registration);
  if (!value) {
    log::warn(kLog, "[FCM] Failed to serialize registration: {}", value.error().to_string());
    return;
  }
  (*store)->set(kRegistrationKey, std::move(*value));
  if (auto saved = (*store)->save(); !saved) {
    log::warn(kLog, "[FCM] Failed to persist registration to disk: {}", saved.error().to_string());
    return;
  }
  log::debug(kLog, "[FCM] Registration persisted to store");
}

}  // namespace

asio::awaitable<Result<PushRegistration>> load_or_register(webshell::AppHandle app) {
  auto held = co_await push_context(app).registration.lock();
  auto store = open_settings_store(app);
  if (store) {
    if (auto stored = (*store)->get(kRegistrationKey)) {
      // A stored value that cannot be read is no error here; control falls through to a new
      // registration, which then overwrites it.
      if (auto registration = read_stored_registration(*stored)) {
        log::debug(kLog, "[FCM] Loaded persisted registration");
        *held = *registration;
        co_return std::move(*registration);
      }
    }
  } else if (held->has_value()) {
    // Reached only when the store did not open. With an open store that has no readable
    // registration, the copy in memory is passed over and the device registers anew.
    co_return **held;
  }
  PushContext& context = push_context(app);
  context.registering_notice.write(log::Level::Info, kLog, "[FCM] No persisted registration found, registering new device...");
  auto registered = co_await register_now(app);
  if (!registered) co_return registered;
  context.registering_notice.reset();
  persist(app, *registered);
  *held = *registered;
  co_return registered;
}

asio::awaitable<Result<PushRegistration>> replace_push_registration(webshell::AppHandle app) {
  auto held = co_await push_context(app).registration.lock();
  auto registered = co_await register_now(app);
  if (!registered) co_return registered;
  // Clearing has to come before persisting, because it removes the registration key too and would
  // otherwise delete the record just written.
  clear_push_registration(app);
  persist(app, *registered);
  *held = *registered;
  co_return registered;
}

void clear_push_registration(const webshell::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) {
    log::warn(kLog, "[FCM] Failed to open store for clearing: {}", store.error().to_string());
    return;
  }
  (*store)->remove(kRegistrationKey);
  (*store)->remove(kPersistentIdsKey);
  if (auto saved = (*store)->save(); !saved) {
    log::warn(kLog, "[FCM] Failed to persist cleared state to disk: {}", saved.error().to_string());
    return;
  }
  log::info(kLog, "[FCM] Cleared persisted registration and persistent IDs");
}

std::vector<std::string> load_persistent_ids(const webshell::store::Store& store) {
  auto value = store.get(kPersistentIdsKey);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const auto& entry : *value) {
    // One entry of another type voids the whole list, so ["a", 1] gives no ids rather than "a"; an
    // over-long text is merely skipped.
    if (!entry.is_string()) return {};
    if (entry.get_ref<const std::string&>().size() > kMaxPersistentIdLength) continue;
    ids.push_back(entry.get<std::string>());
  }
  return ids;
}

std::vector<std::string> load_and_heal_persistent_ids(webshell::store::Store& store) {
  auto ids = load_persistent_ids(store);
  const auto stored = store.get(kPersistentIdsKey);
  // Only a list of texts is healed: anything else reads as no ids and is left as it is.
  if (!stored || !stored->is_array() || stored->size() == ids.size()) return ids;
  // The sizes also differ for ["a", 1], which reads as 0 ids against 2 stored; this test keeps
  // such a list from being overwritten with an empty one.
  if (!std::ranges::all_of(*stored, [](const webshell::Json& id) { return id.is_string(); })) return ids;
  log::info(kLog, "[FCM] Dropped {} over-long persistent IDs from the settings", stored->size() - ids.size());
  store.set(kPersistentIdsKey, webshell::Json(ids));
  if (auto saved = store.save(); !saved) {
    log::warn(kLog, "[FCM] Failed to persist message IDs to disk: {}", saved.error().to_string());
  }
  return ids;
}

void record_persistent_id(const webshell::AppHandle& app, const std::string& id, const std::function<void()>& deliver) {
  if (id.size() > kMaxPersistentIdLength) {
    log::warn(kLog, "[FCM] Refused a message whose persistent ID has {} bytes (at most {})", id.size(),
              kMaxPersistentIdLength);
    return;
  }
  auto store = open_settings_store(app);
  if (!store) {
    log::warn(kLog, "[FCM] Failed to open store for saving persistent ID: {}", store.error().to_string());
    // Without the list a repeat cannot be told from a new message, so the message is delivered
    // rather than lost.
    deliver();
    return;
  }
  auto ids = load_persistent_ids(**store);
  const bool is_new = std::find(ids.begin(), ids.end(), id) == ids.end();
  if (is_new) {
    ids.push_back(id);
    // With 501 ids, the end minus 500 is the second entry, so just the oldest goes. A longer
    // stored list is cut to 500 in the same step.
    if (ids.size() > kMaxPersistentIds) ids.erase(ids.begin(), ids.end() - kMaxPersistentIds);
  }
  (*store)->set(kPersistentIdsKey, webshell::Json(ids));
  if (is_new) {
    deliver();
  } else {
    log::debug(kLog, "[FCM] Message {} was already received, skipped", quote_text(id));
  }
  if (auto saved = (*store)->save(); !saved) {
    log::warn(kLog, "[FCM] Failed to persist message IDs to disk: {}", saved.error().to_string());
  }
}

}  // namespace halvane::gui::push
