#pragma once
// The device's push registration and the list of received message ids, kept in the settings
// store ("fcm_registration", protected for the current user; "fcm_persistent_ids", the newest
// 500 ids, oldest first). Registrations are serialised through the PushContext's lock.

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "push/registration_record.hpp"
#include "webshell/app.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui::push {

inline constexpr const char* kRegistrationKey = "fcm_registration";
inline constexpr const char* kPersistentIdsKey = "fcm_persistent_ids";
inline constexpr std::size_t kMaxPersistentIds = 500;
// The service's ids are short ("0:<time>%<hex>", about 35 bytes); a longer one is no id of its,
// and the list is stored and sent back at every login.
inline constexpr std::size_t kMaxPersistentIdLength = 128;

// The stored registration, or a new one that is then stored. When the store cannot be opened,
// the registration made or read last in this run serves. Fails only when a needed registration
// fails: "FCM registration failed: " and the cause.
asio::awaitable<Result<PushRegistration>> load_or_register(webshell::AppHandle app);

// Registers anew and, only when that succeeded, replaces the stored registration and forgets the
// received ids (clear_push_registration); a failure keeps everything as it was.
asio::awaitable<Result<PushRegistration>> replace_push_registration(webshell::AppHandle app);

// Deletes "fcm_registration" and "fcm_persistent_ids" and saves the store; problems are logged.
void clear_push_registration(const webshell::AppHandle& app);

// The ids under "fcm_persistent_ids"; anything but an array of texts gives none. Ids longer than
// kMaxPersistentIdLength are left out.
std::vector<std::string> load_persistent_ids(const webshell::store::Store& store);

// The ids as load_persistent_ids reads them, read when a session logs in; when the stored list
// held over-long ids, it is stored and saved without them, so the settings file heals at once.
std::vector<std::string> load_and_heal_persistent_ids(webshell::store::Store& store);

// Adds the id to the list (dropping the oldest past 500), runs `deliver` when the id was new (or
// the store cannot be opened), then saves the store at once: the list is current before the
// message is handled, and the message does not wait for the disk. An id longer than
// kMaxPersistentIdLength refuses the message: it is logged, neither kept nor delivered.
void record_persistent_id(const webshell::AppHandle& app, const std::string& id, const std::function<void()>& deliver);

}  // namespace halvane::gui::push
