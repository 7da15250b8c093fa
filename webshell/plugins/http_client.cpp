/*
 * Carries out one HTTP request over libcurl, hop by hop. perform sets up an easy handle for the
 * hop, runs it through transfer, and either returns the response or rewrites method, body, headers
 * and URL for the redirect and goes round again. libcurl calls on_header, on_body and on_progress
 * during transfer, and they share the hop's Exchange with perform: the head decides whether the
 * hop is final, and on_body drops bytes until then. A CookieJar or HttpSession passed in lends its
 * handles and has to outlive the call.
 */
#include "webshell/plugins/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <tuple>

#include "base/fs.hpp"

namespace halvane::webshell::plugins {

namespace {

// Reached from the jar, the session, the URL check and perform, so whichever runs first sets
// libcurl up; threads arriving meanwhile wait in call_once until it is done.
void global_init() {
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset: with HTTPS_PROXY empty and https_proxy set, the lower-case
    // one is used.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The proxy for a URL: HTTPS_PROXY for https, HTTP_PROXY for http, else ALL_PROXY.
std::string proxy_for(std::string_view url) {
  std::string proxy = url.starts_with("https:") ? variable("HTTPS_PROXY", "https_proxy")
                                                : variable("HTTP_PROXY", "http_proxy");
  return proxy.empty() ? variable("ALL_PROXY", "all_proxy") : proxy;
}

// What the callbacks know of one hop. It lives on the stack of perform's loop and libcurl holds a
// raw pointer to it, so the handle must be reset or freed before the hop's turn ends.
struct Exchange {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  const std::string* url = nullptr;
  // False until the end of the head shows that the hop is no redirect; on_body relies on this.
  bool final_hop = false;
  // Set when on_chunk returned false. libcurl reports a write error then, which perform takes as a
  // wanted end rather than a failure.
  bool stopped = false;
  bool oversize = false;
  std::uint64_t received = 0;
  // Stays empty when the response announces no length.
  std::optional<std::uint64_t> total;
};

bool is_redirect(long status, bool has_location) {
  return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && has_location;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative char values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme, host and port of a URL (the scheme's default port when none is given).
std::optional<std::tuple<std::string, std::string, std::string>> origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<std::tuple<std::string, std::string, std::string>> origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin.emplace(lower(scheme), lower(host), port);
    }
    // Parts that were not reached are still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

size_t on_header(char* data, size_t size, size_t count, void* raw) {
  auto* exchange = static_cast<Exchange*>(raw);
  std::string_view line(data, size * count);
  // A status line opens a new head. The response object is shared by all hops, so the headers of a
  // redirect before it have to go.
  if (line.starts_with("HTTP/")) {
    exchange->response->headers.clear();
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // The head has ended: a redirect's body is not the response's.
    // libcurl resolves the redirect's target only after the head: the Location header tells.
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    const auto& headers = exchange->response->headers;
    bool location = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
      return lower(header.first) == "location" && !header.second.empty();
    });
    // A 302 without a Location is thus a final response, and its body is delivered.
    exchange->final_hop = !is_redirect(status, location);
    curl_off_t length = -1;
    curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) exchange->total = static_cast<std::uint64_t>(length);
    // The URL comes through the exchange because response.url is set only after the transfer. The
    // callback runs on the thread that drives the transfer, before any of this hop's body is
    // passed on.
    if (exchange->final_hop && exchange->request->on_head) {
      exchange->request->on_head(status, *exchange->url, exchange->response->headers);
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto trim = [](std::string_view text) {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
      return std::string(text);
    };
    exchange->response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Returning fewer bytes than were given makes libcurl end the transfer with a write error; the
// flags in Exchange tell perform why.
size_t on_body(char* data, size_t size, size_t count, void* raw) {
  auto* exchange = static_cast<Exchange*>(raw);
  std::string_view chunk(data, size * count);
  // The bytes are reported as taken although they are dropped, so the redirect's transfer ends
  // normally.
  if (!exchange->final_hop) return chunk.size();
  exchange->received += chunk.size();
  // Checked before the chunk is passed on. With a limit of 10, chunks of 6 and 4 bytes pass, while
  // 6 and 5 make 11: the second is not delivered.
  if (exchange->request->max_body_bytes && exchange->received > *exchange->request->max_body_bytes) {
    exchange->oversize = true;
    return 0;
  }
  if (exchange->request->on_chunk) {
    if (!exchange->request->on_chunk(chunk, exchange->total)) {
      exchange->stopped = true;
      return 0;
    }
  } else {
    exchange->response->body.append(chunk);
  }
  return chunk.size();
}

// Whether the caller has cancelled the exchange or asked it to stop.
bool ended_by_caller(const HttpRequest& request) {
  return (request.cancelled && request.cancelled->load()) || request.stop.stop_requested();
}

// A nonzero result aborts the transfer. This covers the time libcurl spends inside
// curl_multi_perform, where the loop in transfer cannot look.
int on_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return ended_by_caller(*static_cast<Exchange*>(raw)->request) ? 1 : 0;
}

// The longest wait for the network before the cancel flag is looked at again (a stop needs no
// look: it wakes the wait).
constexpr int kPollMs = 250;

// Runs the transfer of `easy` on `multi` to its end: libcurl's result, CURLE_ABORTED_BY_CALLBACK
// when the caller ended it, or CURLE_FAILED_INIT when the driver itself failed.
CURLcode transfer(CURLM* multi, CURL* easy, const HttpRequest& request) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    // If the stop was requested already, the callback runs right here. curl_multi_wakeup may be
    // called from another thread. The inner scope destroys the callback before the function
    // returns, and its destructor waits for a call in progress on another thread, so no wakeup
    // reaches a driver that is already freed.
    std::stop_callback wake(request.stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        // The transfer's own result comes as a message, which must be read before the handle is
        // removed.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        }
        break;
      }
      // A wakeup ends the poll below, and the next turn gets here. One that comes between this
      // check and the poll is not lost: it makes that poll return at once.
      if (ended_by_caller(request)) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // The handle has to leave the driver before perform resets or frees it; the open connection
  // stays with the driver for the next hop or exchange.
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

CookieJar::CookieJar() {
  global_init();
  CURLSH* share = curl_share_init();
  // Cookies are the one kind of data put in the share; connections belong to the driver.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &lock_);
  // The plus sign turns the lambda into a plain function pointer, which a variadic call like this
  // one needs.
  curl_share_setopt(
      share, CURLSHOPT_LOCKFUNC,
      +[](CURL*, curl_lock_data, curl_lock_access, void* lock) { static_cast<std::mutex*>(lock)->lock(); });
  curl_share_setopt(
      share, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data, void* lock) { static_cast<std::mutex*>(lock)->unlock(); });
  share_ = share;
}

// libcurl refuses to free a share that a handle still uses, so exchanges using the jar must have
// ended.
CookieJar::~CookieJar() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

void CookieJar::load(const std::filesystem::path& file) {
  auto text = fs::read_file_no_follow(file);
  if (!text) return;
  CURL* easy = curl_easy_init();
  // The handle makes no request; it is the way into the share, where the cookies stay after it is
  // freed.
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a newline is read too: start then moves past the end and the loop stops.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    // Lines starting with #HttpOnly_ look like comments but hold cookies.
    if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  curl_easy_cleanup(easy);
}

Status CookieJar::save(const std::filesystem::path& file) const {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies);
  // load skips this line because it starts with '#'. An empty jar writes nothing else.
  std::string text = "# Netscape HTTP Cookie File\n";
  for (curl_slist* at = cookies; at != nullptr; at = at->next) text += std::string(at->data) + "\n";
  curl_slist_free_all(cookies);
  curl_easy_cleanup(easy);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  return fs::write_file_atomic(file, text, 0600);
}

// A list of what may stay, not of what must go, so a header unknown here, such as x-auth-token, is
// dropped. Names match in any case.
Headers headers_for_other_origin(const Headers& headers) {
  static const std::vector<std::string> kKept = {"accept",       "accept-charset",   "accept-encoding",
                                                 "accept-language", "content-language", "content-type"};
  Headers kept;
  for (const auto& header : headers) {
    if (std::find(kKept.begin(), kKept.end(), lower(header.first)) != kKept.end()) kept.push_back(header);
  }
  return kept;
}

bool other_origin(const std::string& from, const std::string& to) {
  auto a = origin_of(from);
  auto b = origin_of(to);
  return !a || !b || *a != *b;
}

bool is_https_or_loopback(const std::string& url) {
  global_init();
  CURLU* parsed = curl_url();
  bool allowed = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string_view s(scheme), h(host);
      allowed = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost"));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return allowed;
}

HttpSession::HttpSession() {
  global_init();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
}

// The easy handle goes first; transfer has already taken it off the driver.
HttpSession::~HttpSession() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Result<HttpResponse> perform(const HttpRequest& request, HttpSession* session) {
  global_init();
  HttpResponse response;
  // Copies, because a redirect may change each of them while the request stays as given.
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  Headers sent_headers = request.headers;
  // Without a session, the hops share a driver of their own (and with it their connections).
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> own_multi(
      session != nullptr ? nullptr : curl_multi_init(), curl_multi_cleanup);
  CURLM* multi = session != nullptr ? static_cast<CURLM*>(session->multi()) : own_multi.get();
  if (multi == nullptr) return fail("failed to start an HTTP request");
  for (unsigned hop = 0;; ++hop) {
    CURL* easy = session != nullptr ? static_cast<CURL*>(session->handle()) : curl_easy_init();
    if (easy == nullptr) return fail("failed to start an HTTP request");
    Exchange exchange{easy, &request, &response, &url, false, false, false, 0, std::nullopt};
    curl_slist* headers = nullptr;
    // libcurl drops a header written "name:" with nothing after it; "name;" sends it empty.
    for (const auto& [name, value] : sent_headers)
      headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
    // A name with nothing after the colon removes libcurl's own Expect header, so a large body is
    // sent without waiting for an interim answer.
    headers = curl_slist_append(headers, "Expect:");
    std::string proxy = proxy_for(url);
    std::string no_proxy = variable("NO_PROXY", "no_proxy");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The method text alone would leave libcurl waiting for a body that an answer to HEAD does not
    // have.
    if (method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (body) {
      // libcurl does not copy these bytes, so body must stay unchanged until the transfer is over.
      // The explicit size lets it contain zero bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Set even when no proxy was found: an empty value keeps libcurl from searching the
    // environment itself.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    // A proxy's answer to CONNECT is not the response's head: it has no status of the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Exchanges may run on any thread, so libcurl must not use signals for its timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (const char* ca = std::getenv("HALVANE_HTTP_CA_FILE"); ca != nullptr && *ca != '\0') {
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.transfer_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    // on_progress is not called while this option has its default of 1.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    if (request.cookies) {
      curl_easy_setopt(easy, CURLOPT_SHARE, request.cookies->share());
      curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    CURLcode code = transfer(multi, easy, request);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // Copied now, since the string belongs to the handle and dies with the reset or cleanup below.
    std::string next = location ? location : "";
    // A session's handle goes back to the defaults, keeping its connections but no pointer into
    // this exchange.
    if (session != nullptr) {
      curl_easy_reset(easy);
    } else {
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
    // Tested before the result code, so that an abort gets this text and not libcurl's. An
    // exchange cancelled just as it completed fails too.
    if (ended_by_caller(request)) return fail("the request was cancelled");
    if (exchange.oversize) {
      return fail("response body of url (" + url + ") exceeds " + std::to_string(*request.max_body_bytes) + " bytes");
    }
    if (code != CURLE_OK && !exchange.stopped)
      return fail("error sending request for url (" + url + ")", curl_easy_strerror(code));
    response.status = status;
    response.url = url;
    if (!is_redirect(status, !next.empty())) return response;
    // With a limit of 20, hop 19 may still redirect (20 > 20 is false) and hop 20 may not; a limit
    // of 0 refuses the first redirect.
    if (hop + 1 > request.max_redirects) return fail("too many redirects for url (" + request.url + ")");
    // Asked before anything is sent to the new URL.
    if (request.allow_redirect) {
      if (auto allowed = request.allow_redirect(next); !allowed) return std::unexpected(allowed.error());
    }
    // 307 and 308 keep method and body, and so does a 301 or 302 answering anything but POST.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    // Compared hop by hop, and dropped headers do not come back: going from one origin to another
    // and back ends without them.
    if (other_origin(url, next)) sent_headers = headers_for_other_origin(sent_headers);
    response.body.clear();
    url = next;
  }
}

}  // namespace halvane::webshell::plugins
