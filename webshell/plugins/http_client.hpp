#pragma once
// One HTTP exchange over libcurl, shared by the HTTP and updater plugins: redirects are followed
// here, one hop at a time, so that every hop can be checked; a hop to another scheme, host or port
// carries only the content-negotiation and body headers (never credentials, cookies or the
// caller's own headers); the body arrives in chunks; cookies come from and go to a shared jar when
// one is given. Proxies are taken from the environment ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY",
// "NO_PROXY", either case); "HALVANE_HTTP_CA_FILE" names certificate authorities trusted beside the
// system's (a test's own). An exchange ends within a quarter of a second when it is cancelled, and at
// once when a stop is requested on its stop token (the program's end).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvane::webshell::plugins {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A cookie store shared between requests; cookies are sent only to the hosts, paths and schemes
// that set them.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Adds the cookies of a file (Netscape cookie-file lines); a missing file adds none.
  void load(const std::filesystem::path& file);
  // Writes every cookie to the file (owner-only), replacing it whole.
  Status save(const std::filesystem::path& file) const;
  void* share() const { return share_; }

 private:
  mutable std::mutex lock_;  // libcurl's lock over the shared cookies
  void* share_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{30000};
  // Each hop's whole exchange, connect included; zero: no limit.
  std::chrono::milliseconds transfer_timeout{0};
  // The final response's body may hold at most this many bytes; more ends the exchange with an error.
  std::optional<std::uint64_t> max_body_bytes;
  unsigned max_redirects = 20;
  CookieJar* cookies = nullptr;
  // Asked for every URL the exchange goes to after the first; false ends it with an error.
  std::function<Status(const std::string& url)> allow_redirect;
  // Gets the final response's status, URL and headers as soon as its head has arrived.
  std::function<void(long status, const std::string& url, const Headers& headers)> on_head;
  // Gets each chunk of the final response's body and its announced total length; false stops.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Set from any thread to end the exchange.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // A stop requested on it ends the exchange at once, waiting or not.
  std::stop_token stop;
};

struct HttpResponse {
  long status = 0;
  std::string url;  // after redirects
  Headers headers;
  std::string body;  // unless on_chunk took it
};

// The headers a request keeps when a redirect leaves its origin.
Headers headers_for_other_origin(const Headers& headers);

// Whether two URLs differ in scheme, host or port (an unreadable URL counts as another origin).
bool other_origin(const std::string& from, const std::string& to);

// Whether a URL is https, or http to a loopback host (127.0.0.1, [::1] or localhost), as libcurl
// reads it.
bool is_https_or_loopback(const std::string& url);

// libcurl handles kept across exchanges, so that they reuse its open connections (and its TLS
// sessions and name lookups). For one thread at a time.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  void* handle() const { return easy_; }
  void* multi() const { return multi_; }

 private:
  void* easy_;   // CURL
  void* multi_;  // CURLM: the transfers' driver, which holds the open connections
};

// Performs the exchange and waits for its end, on the session's connections when one is given.
// Fails when no response arrives, a redirect is not allowed, or it was cancelled or stopped.
Result<HttpResponse> perform(const HttpRequest& request, HttpSession* session = nullptr);

}  // namespace halvane::webshell::plugins
