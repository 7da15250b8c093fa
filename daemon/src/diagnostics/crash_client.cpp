/*
 * Builds crash events, keeps the recent breadcrumbs and passes sampled events to the HTTP
 * transport. A caller gets an event from new_event, which copies the breadcrumbs under their
 * mutex, may add to it, and then hands it to capture. The bound client sits in an atomic shared
 * pointer, so a caller that loaded it keeps it alive after another is bound.
 */
#include "daemon/src/diagnostics/crash_client.hpp"

#include <openssl/rand.h>

#include <atomic>
#include <cstdint>

#include "daemon/src/diagnostics/system_probe.hpp"

namespace halvane::diagnostics {
namespace {

std::atomic<std::shared_ptr<Client>> process_client;

}  // namespace

// The transport reads settings_, not the moved-from parameter; this relies on settings_ being
// declared first.
Client::Client(ClientSettings settings)
    : settings_(std::move(settings)),
      host_name_(host_name()),
      transport_(TransportOptions{settings_.proxy, settings_.verify_certificates}) {}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  // With a limit of 0 the size test below would pop from an empty deque.
  if (settings_.max_breadcrumbs == 0) return;
  const std::lock_guard lock(breadcrumbs_mutex_);
  if (breadcrumbs_.size() >= settings_.max_breadcrumbs) breadcrumbs_.pop_front();
  breadcrumbs_.push_back(std::move(breadcrumb));
}

Event Client::new_event(EventLevel level, std::string_view logger, std::string message) const {
  Event event;
  event.event_id = new_event_id();
  event.timestamp = std::chrono::system_clock::now();
  event.level = level;
  event.logger = logger;
  event.message = std::move(message);
  event.release = settings_.release;
  event.environment = settings_.environment;
  event.server_name = host_name_;
  event.contexts = system_context();
  const std::lock_guard lock(breadcrumbs_mutex_);
  event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
  return event;
}

void Client::capture(Event event) {
  if (!sampled()) return;
  if (settings_.before_send) event = settings_.before_send(std::move(event));
  transport_.send(make_envelope_request(event, settings_.dsn, std::chrono::system_clock::now()));
}

bool Client::sampled() const {
  if (settings_.sample_rate >= 1.0) return true;
  if (settings_.sample_rate <= 0.0) return false;
  std::uint32_t draw = 0;
  // Without a random number the event is sent, not lost.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) return true;
  // A rate of 0.25 keeps draws up to 1073741823, a quarter of the range.
  return static_cast<double>(draw) / static_cast<double>(UINT32_MAX) < settings_.sample_rate;
}

void bind_client(std::shared_ptr<Client> client) { process_client.store(std::move(client)); }

std::shared_ptr<Client> bound_client() { return process_client.load(); }

}  // namespace halvane::diagnostics
