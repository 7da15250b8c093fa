/*
 * Reads the push token and connection flag from AppState for the page, and replaces the
 * registration on request. A missing token is reported as null, not as an error.
 */
#include "commands/push.hpp"

#include "push/registration.hpp"
#include "state/app_state.hpp"

namespace halvane::gui {

asio::awaitable<Result<Json>> fcm_status(webshell::AppHandle app, Args) {
  AppState& state = app_state(app);
  const bool connected = state.is_fcm_connected();
  auto token = state.get_fcm_token();
  Json status = {{"connected", connected}, {"token", token ? Json(*token) : Json(nullptr)}};
  co_return status;
}

asio::awaitable<Result<Json>> fcm_get_token(webshell::AppHandle app, Args) {
  auto token = app_state(app).get_fcm_token();
  co_return token ? Json(*token) : Json(nullptr);
}

asio::awaitable<Result<Json>> fcm_re_register(webshell::AppHandle app, Args) {
  auto replacing = push::replace_push_registration(app);
  auto registration = co_await std::move(replacing);
  // Returning here leaves the token, the page and the listener as they were.
  if (!registration) co_return std::unexpected(registration.error());
  AppState& state = app_state(app);
  state.set_fcm_token(registration->fcm_token);
  (void)app.emit("fcm://token", Json(registration->fcm_token));
  // Comes last, so the woken listener finds the new token already in AppState.
  state.fcm_reconnect.notify_one();
  co_return Json(registration->fcm_token);
}

}  // namespace halvane::gui
