#include "daemon/src/diagnostics/http_transport.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <initializer_list>

namespace halvane::diagnostics {
namespace {

std::string first_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

CURLM* as_multi(void* handle) { return static_cast<CURLM*>(handle); }

}  // namespace

std::string ProxySettings::for_scheme(std::string_view scheme) const {
  if (scheme == "https" && !https.empty()) return https;
  if (!http.empty()) return http;
  return all;
}

ProxySettings proxy_from_environment() {
  return {first_variable({"HTTPS_PROXY", "https_proxy"}), first_variable({"HTTP_PROXY", "http_proxy"}),
          first_variable({"ALL_PROXY", "all_proxy"}), first_variable({"NO_PROXY", "no_proxy"})};
}

HttpTransport::HttpTransport(TransportOptions options) : options_(std::move(options)) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { run(); });
}

HttpTransport::~HttpTransport() {
  close();
  curl_multi_cleanup(as_multi(multi_));
}

bool HttpTransport::send(EnvelopeRequest request) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= options_.queue_capacity) return false;
    queue_.push_back(std::move(request));
  }
  work_ready_.notify_one();
  return true;
}

bool HttpTransport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !in_flight_; });
}

void HttpTransport::close(std::chrono::milliseconds timeout) {
  if (!worker_.joinable()) return;
  flush(timeout);
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  work_ready_.notify_one();
  curl_multi_wakeup(as_multi(multi_));
  worker_.join();
}

void HttpTransport::run() {
  for (;;) {
    EnvelopeRequest request;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      in_flight_ = true;
    }
    perform(request);
    {
      const std::lock_guard lock(mutex_);
      in_flight_ = false;
    }
    idle_.notify_all();
  }
}

void HttpTransport::perform(const EnvelopeRequest& request) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("X-Sentry-Auth: " + request.auth_header).c_str());
  headers = curl_slist_append(headers, fmt::format("Content-Type: {}", kEnvelopeContentType).c_str());
  headers = curl_slist_append(headers, "Expect:");

  const std::string scheme = request.url.substr(0, request.url.find("://"));
  const std::string proxy = options_.proxy.for_scheme(scheme);
  const std::string user_agent(kClientName);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  // Set even when empty: an empty proxy or no-proxy list overrides curl's own reading of the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, options_.proxy.no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options_.verify_certificates ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options_.verify_certificates ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);

  CURLM* multi = as_multi(multi_);
  curl_multi_add_handle(multi, easy);
  for (int running = 1; running != 0;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    {
      const std::lock_guard lock(mutex_);
      if (closed_) break;
    }
    if (running != 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
}

}  // namespace halvane::diagnostics
