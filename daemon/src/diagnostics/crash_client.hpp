#pragma once
// The crash-report client: builds events with the breadcrumbs collected so far
// and hands them to the HTTP transport. One client is bound process-wide; the
// logging sink and the panic capture report through it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "daemon/src/diagnostics/dsn.hpp"
#include "daemon/src/diagnostics/event.hpp"
#include "daemon/src/diagnostics/http_transport.hpp"

namespace halvane::diagnostics {

struct ClientSettings {
  Dsn dsn;
  std::string release;
  std::string environment;
  double sample_rate = 1.0;  // share of events sent, from 0.0 to 1.0
  std::size_t max_breadcrumbs = 100;
  std::function<Event(Event)> before_send;  // applied to every event that is sent
  ProxySettings proxy;
  bool verify_certificates = true;
};

class Client {
 public:
  explicit Client(ClientSettings settings);

  // Keeps a breadcrumb for the events that follow; when the ring is full the oldest goes.
  void add_breadcrumb(Breadcrumb breadcrumb);
  // An event stamped now with a fresh id, the release, environment, host name,
  // machine context and the breadcrumbs so far; the caller adds to it and captures it.
  Event new_event(EventLevel level, std::string_view logger, std::string message) const;
  // Samples the event, applies before-send and queues it; never waits for the network.
  void capture(Event event);

  bool flush(std::chrono::milliseconds timeout) { return transport_.flush(timeout); }
  void close(std::chrono::milliseconds timeout = std::chrono::seconds(2)) { transport_.close(timeout); }

 private:
  bool sampled() const;

  const ClientSettings settings_;
  const std::string host_name_;
  mutable std::mutex breadcrumbs_mutex_;
  std::deque<Breadcrumb> breadcrumbs_;
  HttpTransport transport_;
};

// The process-wide client; null unbinds.
void bind_client(std::shared_ptr<Client> client);
// The process-wide client, or null.
std::shared_ptr<Client> bound_client();

}  // namespace halvane::diagnostics
