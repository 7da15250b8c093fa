/*
 * Looks up the PushContext managed with the application; when none was managed, prints the cause
 * and aborts.
 */
#include "push/push_context.hpp"

#include <cstdio>
#include <cstdlib>

namespace halvane::gui::push {

PushContext& push_context(const webshell::AppHandle& app) {
  auto context = app.try_state<PushContext>();
  if (!context) {
    std::fprintf(stderr, "state() called before manage() for halvanevpn_lib::fcm::PushContext\n");
    std::abort();
  }
  return *context;
}

}  // namespace halvane::gui::push
