/*
 * Keeps a push connection running and turns its messages into notifications and app events.
 * run_push_listener binds the app to push_listener_loop, which runs one session after another and
 * waits between them, longer after each failure. A session loads the registration, checks the
 * device in, connects, and then waits for a frame, a reconnect request or a heartbeat deadline,
 * whichever comes first. Frames arrive through the queue that pump_frames fills; a data message is
 * decrypted and goes on to deliver_push_message. Whether a session returns success or an error
 * decides how long the loop waits.
 */
#include "push/listener.hpp"

#include <algorithm>
#include <optional>

#include "base/async/race.hpp"
#include "base/async/runtime.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log_repeats.hpp"
#include "base/quote.hpp"
#include "commands/desktop.hpp"
#include "push/fcm_client.hpp"
#include "push/frame_queue.hpp"
#include "push/mcs_connection.hpp"
#include "push/push_context.hpp"
#include "push/registration.hpp"
#include "push/web_push_crypto.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"
#include "webshell/plugins/notification.hpp"

// g++ 12 reports a false mismatched-new-delete when it inlines one Asio coroutine frame into
// another (the listener loop awaiting its session).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvane::gui::push {

namespace {

constexpr std::string_view kLog = "halvanevpn_lib::fcm::listener";

void set_fcm_connected(const webshell::AppHandle& app, bool connected) {
  // Set before the event goes out, so the state already holds the new value by then.
  app_state(app).set_fcm_connected(connected);
  (void)app.emit("fcm://status", webshell::Json{{"connected", connected}});
}

std::string debug_id(const std::optional<std::string>& id) {
  return id ? "Some(" + quote_text(*id) + ")" : "None";
}

// A missing member, a member of another type and a value that is no object all give nullopt, so
// callers can fall back with value_or: a title of 5 counts as no title.
std::optional<std::string> text_member(const webshell::Json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Decrypts and delivers one data message; one that does not decrypt is logged without its
// content and passed over.
void open_and_deliver(const webshell::AppHandle& app, const PushKeys& keys, const DataMessage& message) {
  auto crypto_key = message.app_value("crypto-key");
  auto encryption = message.app_value("encryption");
  // Starts as the failure that stands if neither branch below runs, so all three outcomes leave
  // through the same check and log line. A missing entry is reported ahead of missing raw data.
  Result<std::string> body = fail("the message has no raw data");
  if (!crypto_key || !encryption) {
    body = fail("the message has no crypto-key or encryption entry");
  } else if (message.raw_data) {
    body = decrypt_web_push(keys, *crypto_key, *encryption, *message.raw_data);
  }
  if (!body) {
    log::warn(kLog, "[FCM] Failed to decrypt message {}: {}", debug_id(message.persistent_id), body.error().to_string());
    return;
  }
  deliver_push_message(app, *body);
}

// One data message: its id is recorded and a message already received is skipped.
void handle_data_message(const webshell::AppHandle& app, const PushKeys& keys, const DataMessage& message) {
  log::debug(kLog, "[FCM] Data message received, persistent_id={}", debug_id(message.persistent_id));
  // Without an id a repeat cannot be recognised, so such a message is opened each time it arrives.
  if (!message.persistent_id) return open_and_deliver(app, keys, message);
  record_persistent_id(app, *message.persistent_id, [&] { open_and_deliver(app, keys, message); });
}

}  // namespace

// Doubles the wait after a failure, up to the cap, and returns to 1 second after a clean end. The
// loop starts at 1 and calls this before it waits, so failures in a row wait 2, 4, 8 seconds and
// so on, none above the cap.
std::uint64_t next_reconnect_delay(std::uint64_t delay, bool failed) {
  return failed ? std::min(delay * 2, kPushReconnectMaxDelaySecs) : 1;
}

void deliver_push_message(const webshell::AppHandle& app, std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) {
    log::warn(kLog, "[FCM] Failed to parse message body as JSON: {}", parsed.error().to_string());
    return;
  }
  // The content may be wrapped: {"data":{"body":"B"}} and {"body":"B"} both give a value whose
  // body is B. The unwrapped value is also what the event below carries.
  webshell::Json value = parsed->is_object() && parsed->contains("data") ? (*parsed)["data"] : *parsed;
  std::string title = text_member(value, "title").value_or(std::string(kDefaultNotificationTitle));
  std::string text = text_member(value, "body").value_or("");
  // A message without text shows no notification but still reaches the event below, as does one
  // whose notification fails.
  if (!text.empty()) {
    webshell::Notification notification{title, text, notification_icon(app.resource_dir())};
    if (auto shown = webshell::notification::show(app, notification); !shown) {
      log::warn(kLog, "[FCM] Failed to show notification: {}", shown.error().to_string());
    } else {
      log::debug(kLog, "[FCM] Notification shown: {} - {}", title, text);
    }
  }
  (void)app.emit("fcm://message", value);
}

// Runs one connection from registration to its end. Success means a clean end or a requested
// reconnect, and the loop then retries after 1 second; an error makes the wait grow.
asio::awaitable<Status> run_push_session(webshell::AppHandle app) {
  PushContext& context = push_context(app);
  const PushSettings& settings = context.settings();
  AppState& state = app_state(app);

  auto registration = co_await load_or_register(app);
  if (!registration) co_return std::unexpected(registration.error());
  // Published before the check-in, so the app learns the token even if the connection then fails.
  state.set_fcm_token(registration->fcm_token);
  (void)app.emit("fcm://token", webshell::Json(registration->fcm_token));

  // The check-in blocks, so it runs on the pool rather than on this coroutine's thread. The
  // settings are captured by reference and must outlive the call; the credentials and the stop
  // token are held by the lambda itself.
  auto checking = async::run_blocking(app.runtime().blocking_pool(), [&settings, device = registration->gcm,
                                                                      stop = app.runtime().stop_token()] {
    return checkin(settings, device, stop);
  });
  auto device = co_await std::move(checking);
  if (!device) co_return fail("GCM checkin failed", device.error());
  log::debug(kLog, "[FCM] GCM checkin complete");

  std::vector<std::string> ids;
  // If the store does not open, the list stays empty and the session connects without ids.
  if (auto store = open_settings_store(app)) ids = load_and_heal_persistent_ids(**store);
  log::debug(kLog, "[FCM] Connecting with {} persistent IDs", ids.size());

  // Made apart from the co_await: g++ 12 destroys the arguments of a call inside one twice.
  auto opening = McsConnection::open({settings.mcs_host, settings.mcs_port, settings.mcs_trust_anchors},
                                     {settings.mcs_domain, device->android_id, device->security_token, std::move(ids)},
                                     context.clock(), settings.connect_timeout);
  auto connection = co_await std::move(opening);
  if (!connection) co_return fail("FCM connection failed", connection.error());
  log::info(kLog, "[FCM] Connected to FCM");
  set_fcm_connected(app, true);

  // The reads run on the session's strand, so that they and the session's writes never overlap
  // on two threads.
  auto [sender, frames] = FrameQueue::bounded(kFrameQueueCapacity);
  // The lambda holds its own shared_ptr, so the connection stays alive while the detached pump
  // still reads from it.
  auto pumping = pump_frames([connection = *connection] { return connection->read_frame(); }, std::move(sender));
  asio::co_spawn(co_await asio::this_coro::executor, std::move(pumping), asio::detached);
  // Closes the connection on every way out of the session. Dropping the session's pointer would
  // not do that, since the pump holds another one.
  struct CloseAtEnd {
    std::shared_ptr<McsConnection> connection;
    ~CloseAtEnd() { connection->close(); }
  } close_at_end{*connection};

  async::Clock& clock = context.clock();
  auto last_heard = clock.now();
  std::optional<async::Clock::TimePoint> pinged_at;
  bool heard_after_login = false;
  while (true) {
    // Silence is measured from the last frame until a ping goes out, then from that ping. With an
    // interval of 60 s and a timeout of 10 s, for example, a connection silent from second 0 is
    // pinged at 60 and given up at 70.
    const auto deadline = pinged_at ? *pinged_at + settings.heartbeat_timeout : last_heard + settings.heartbeat_interval;
    // The index follows the argument order: 0 is a queued frame, 1 a reconnect request, 2 the
    // deadline.
    auto woke = co_await async::first_of(frames.recv(), state.fcm_reconnect.wait(), clock.sleep_until(deadline));
    if (woke.index() == 1) {
      log::info(kLog, "[FCM] Reconnect requested, dropping current connection");
      co_return Status{};
    }
    if (woke.index() == 2) {
      if (pinged_at) {
        // Counted from the last frame, not from the ping, so the figure includes the interval
        // before it: 70000ms in the example above.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - last_heard).count();
        log::error(kLog, "[FCM] Stream error: no answer from the service for {}ms", waited);
        co_return fail("FCM stream error", "no answer from the service for " + std::to_string(waited) + "ms");
      }
      log::debug(kLog, "[FCM] Connection silent, sending HeartbeatPing");
      if (auto sent = co_await (*connection)->write(frame(kHeartbeatPingTag, "")); !sent) {
        log::warn(kLog, "[FCM] Failed to send heartbeat ping: {}", sent.error().to_string());
      }
      // Set even if the write failed, so the timeout runs either way and a dead connection is
      // given up at the next deadline.
      pinged_at = clock.now();
      continue;
    }
    auto item = std::move(std::get<0>(woke));
    // Two layers are checked in turn: an empty item means the channel itself closed, while an item
    // holding an error is the failed read that the pump queued last.
    if (!item) {
      log::error(kLog, "[FCM] Stream error: the frame channel closed");
      co_return fail("FCM stream error", "the frame channel closed");
    }
    if (!*item) {
      if ((*connection)->ended()) {
        log::info(kLog, "[FCM] Message stream ended");
        // An end before any frame counts as a failure, so a service that keeps dropping new logins
        // meets growing waits instead of a retry every second.
        if (!heard_after_login) co_return fail("the service ended the connection right after the login");
        co_return Status{};
      }
      log::error(kLog, "[FCM] Stream error: {}", item->error().to_string());
      co_return fail("FCM stream error", item->error());
    }
    // Any frame proves the connection alive, not just a heartbeat ack, so each one restarts the
    // silence timer and clears a pending ping.
    last_heard = clock.now();
    pinged_at.reset();
    // Taken before the flag changes, because a close frame is itself a frame: without this copy, a
    // close straight after the login would pass for a clean end.
    const bool first_after_login = !heard_after_login;
    heard_after_login = true;
    McsFrame& received = **item;
    switch (received.tag) {
      case kHeartbeatPingTag: {
        log::debug(kLog, "[FCM] HeartbeatPing received, sending ack");
        if (auto sent = co_await (*connection)->write(frame(kHeartbeatAckTag, "")); !sent) {
          log::warn(kLog, "[FCM] Failed to send heartbeat ack: {}", sent.error().to_string());
        }
        break;
      }
      case kCloseTag:
        log::info(kLog, "[FCM] Message stream ended");
        if (first_after_login) co_return fail("the service ended the connection right after the login");
        co_return Status{};
      case kDataMessageTag: {
        auto message = decode_data_message(received.payload);
        // A payload that does not decode ends the session with an error, unlike a message that
        // merely fails to decrypt, which is logged and passed over.
        if (!message) {
          log::error(kLog, "[FCM] Stream error: {}", message.error().to_string());
          co_return fail("FCM stream error", message.error());
        }
        handle_data_message(app, registration->keys, *message);
        break;
      }
      // Heartbeat acks land here too; they need no handling, since the timer was already reset
      // above.
      default:
        log::debug(kLog, "[FCM] Other message: tag={}, len={}", received.tag, received.payload.size());
        break;
    }
  }
}

asio::awaitable<void> push_listener_loop(ListenerLinks links) {
  std::uint64_t delay = 1;
  // While the service stays unreachable every session fails alike: said once, and again when
  // the failure changes or after a clean end.
  log::RepeatFilter failures;
  log::info(kLog, "[FCM] Starting background listener");
  while (true) {
    auto ended = co_await links.run_session();
    if (ended) {
      log::info(kLog, "[FCM] Connection closed, reconnecting...");
      failures.reset();
    } else {
      failures.write(log::Level::Warn, kLog, "[FCM] Connection error: " + ended.error().to_string());
    }
    // Computed before the wait, so the new delay already applies to the session that just ended.
    delay = next_reconnect_delay(delay, !ended);
    // Called before the sleep, so the app shows as disconnected throughout the wait, and also
    // after a session that never connected.
    links.session_ended();
    log::debug(kLog, "[FCM] Waiting {}s before reconnecting...", delay);
    co_await links.clock.sleep_for(std::chrono::seconds(delay));
  }
}

asio::awaitable<void> run_push_listener(webshell::AppHandle app) {
  // Each callback keeps its own copy of the app handle, so the loop does not depend on this
  // function's parameter.
  auto loop = push_listener_loop(ListenerLinks{
      push_context(app).clock(),
      [app]() { return run_push_session(app); },
      [app]() { set_fcm_connected(app, false); },
  });
  co_await std::move(loop);
}

}  // namespace halvane::gui::push
