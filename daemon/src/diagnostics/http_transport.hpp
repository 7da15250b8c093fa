#pragma once
// Sends envelopes with libcurl from one background thread, so that capturing an
// event never waits for the network. Failed sends are dropped: no retry, no log.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/src/diagnostics/envelope.hpp"

namespace halvane::diagnostics {

struct ProxySettings {
  std::string https;     // HTTPS_PROXY
  std::string http;      // HTTP_PROXY
  std::string all;       // ALL_PROXY
  std::string no_proxy;  // NO_PROXY: hosts reached directly, comma-separated

  // The proxy for a URL of this scheme, empty for none: for "https" HTTPS_PROXY,
  // else HTTP_PROXY, else ALL_PROXY; for "http" HTTP_PROXY, else ALL_PROXY.
  std::string for_scheme(std::string_view scheme) const;
};

// Each variable in upper case, else in lower case.
ProxySettings proxy_from_environment();

struct TransportOptions {
  ProxySettings proxy;
  bool verify_certificates = true;  // against the system's CA store
  std::size_t queue_capacity = 64;
};

class HttpTransport {
 public:
  explicit HttpTransport(TransportOptions options);
  ~HttpTransport();  // close() with its default timeout
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Queues a request; false when it was dropped (queue full, or closed). Never blocks.
  bool send(EnvelopeRequest request);
  // Waits until every queued request has been sent or has failed; false when `timeout` passed first.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes for at most `timeout`, then drops what is left, aborts a transfer in
  // progress and stops the thread. Later sends are dropped.
  void close(std::chrono::milliseconds timeout = std::chrono::seconds(2));

 private:
  void run();
  void perform(const EnvelopeRequest& request);

  const TransportOptions options_;
  void* multi_;  // CURLM*, shared with close() for curl_multi_wakeup

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<EnvelopeRequest> queue_;
  bool in_flight_ = false;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace halvane::diagnostics
