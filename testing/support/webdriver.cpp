/*
 * Talks to a WebKitWebDriver child process over HTTP on loopback, with a new curl handle for each
 * request. A session call puts its path under the session's id, sends it through exchange and
 * unwraps the JSON in value_of, so transport failures and driver errors reach the caller as the
 * same kind of error. Waiting is polling: the finders and the text wait repeat whole requests
 * until a deadline on the steady clock. A session holds just the port and the id, not the driver,
 * so the WebDriver object has to stay alive for as long as its sessions are in use.
 */
#include "testing/support/webdriver.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <signal.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "testing/support/control_client.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The W3C name of the member that holds an element's id.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// The pause between two tries in the waiting loops. Deadlines are checked after a try, so a wait
// can overrun by one pause and the requests of one more round.
constexpr auto kPoll = 100ms;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Curl may deliver one body in several pieces, so each is appended. Returning any other count than
// the bytes offered would make curl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One exchange with the driver on loopback; a transport failure is an error, any status an answer.
Result<HttpAnswer> exchange(std::uint16_t port, std::string_view method, const std::string& path,
                            const std::string* body, std::chrono::seconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string verb(method);
  HttpAnswer answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // This replaces just the verb that curl would send, which lets DELETE go out without a body and
  // POST with one through the same code.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
  // The star turns proxies off for every host; otherwise a proxy variable in the test's
  // environment could divert the loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for its timeouts, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  if (body != nullptr) {
    // Curl keeps this pointer and does not copy the bytes, so the caller's string has to live
    // until the transfer is over. The explicit size spares curl from measuring the text up to its
    // first zero byte.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode code = curl_easy_perform(curl.get());
  // The handle does not own the header list, so it is freed by hand, and after the transfer
  // because curl reads it until then.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return fail(verb + " " + path + ": " + curl_easy_strerror(code));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// The "value" of a driver's answer; an error answer becomes "<error>: <message>".
Result<nlohmann::json> value_of(std::string_view method, const std::string& path, const HttpAnswer& answer) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value and ends
  // in the error below, with at most 200 bytes of it quoted.
  auto json = nlohmann::json::parse(answer.body, nullptr, false);
  std::string step = std::string(method) + " " + path;
  if (json.is_discarded() || !json.is_object() || !json.contains("value"))
    return fail(step + ": the driver answered " + std::to_string(answer.status) + " " + answer.body.substr(0, 200));
  nlohmann::json value = json.at("value");
  if (answer.status != 200) {
    // A 404 with {"value": {"error": "no such element", "message": "gone"}} becomes "POST
    // /session/1/element: no such element: gone". The code has to stay in that text, because
    // is_no_such_element searches for it.
    std::string error = value.is_object() ? value.value("error", "") : "";
    std::string message = value.is_object() ? value.value("message", "") : "";
    return fail(step + ": " + error + ": " + message);
  }
  return value;
}

bool is_no_such_element(const Error& error) { return error.to_string().find("no such element") != std::string::npos; }

Result<std::string> decode_base64(const std::string& text) {
  // Four characters decode to three bytes; the extra three leave room for a text whose length is
  // not a multiple of four.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return fail("the screenshot is not base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // For "QUJDRA==" the decoder reports 6 bytes, the two padding signs take off 2, and the 4 bytes
  // "ABCD" remain.
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

}  // namespace

// The port is chosen first because the driver takes it as an argument. Until the driver listens,
// requests fail to connect, which counts as not ready yet and is tried again. If the constructor
// throws, the destructor below does not run, but the process_ member is still destroyed.
WebDriver::WebDriver() {
  port_ = free_local_port();
  process_ = std::make_unique<ChildProcess>("/usr/bin/WebKitWebDriver",
                                            std::vector<std::string>{"--port=" + std::to_string(port_)});
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    auto answer = exchange(port_, "GET", "/status", nullptr, 5s);
    if (answer && answer->status == 200) return;
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("WebKitWebDriver did not answer on port " + std::to_string(port_) + ":\n" +
                           process_->output());
}

// This body runs before process_ is destroyed, so the driver's entry in /proc can still name its
// children; once the driver is gone they would have another parent.
WebDriver::~WebDriver() {
  // A program whose session never ended would outlive the driver and keep its output open.
  std::ifstream children("/proc/" + std::to_string(process_->pid()) + "/task/" + std::to_string(process_->pid()) +
                         "/children");
  // The file holds process ids separated by blanks. If it cannot be opened the first read fails
  // and nothing is killed.
  for (pid_t child; children >> child;) ::kill(child, SIGKILL);
}

Result<WebSession> WebDriver::start_session(const std::filesystem::path& program, std::vector<std::string> args,
                                            std::chrono::seconds timeout) {
  args.emplace_back("--automation");
  // A braced list of pairs that begin with a string becomes a JSON object, hence the doubled
  // braces, while the vector in args becomes an array. The result is {"capabilities":
  // {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": ..., "args": [...]}}}}.
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
  std::string body = capabilities.dump();
  // The driver answers once the program has been started, so this one request needs the caller's
  // long timeout and not the fixed 60 seconds of WebSession::call.
  auto answer = exchange(port_, "POST", "/session", &body, timeout);
  if (!answer) return std::unexpected(answer.error());
  auto value = value_of("POST", "/session", *answer);
  if (!value) return std::unexpected(value.error());
  if (!value->contains("sessionId") || !value->at("sessionId").is_string())
    return fail("the new session has no id: " + value->dump());
  return WebSession(port_, value->at("sessionId").get<std::string>());
}

WebSession::WebSession(std::uint16_t port, std::string id) : port_(port), id_(std::move(id)) {}

// A moved-from string has an unspecified value, so the id is cleared explicitly; otherwise the old
// object's destructor could end the session that now belongs to the new one.
WebSession::WebSession(WebSession&& other) noexcept : port_(other.port_), id_(std::move(other.id_)) {
  other.id_.clear();
}

// A destructor has no way to report an error, so the answer is dropped. The request can still
// block for as long as call allows.
WebSession::~WebSession() {
  if (!id_.empty()) (void)end();
}

// A null body, the default, sends no body at all, while an empty object sends "{}". After end the
// id is empty and calls fail here without reaching the driver.
Result<nlohmann::json> WebSession::call(std::string_view method, const std::string& path, const nlohmann::json& body) {
  if (id_.empty()) return fail("the session has ended");
  std::string full = "/session/" + id_ + path;
  std::string text = body.is_null() ? std::string() : body.dump();
  auto answer = exchange(port_, method, full, body.is_null() ? nullptr : &text, 60s);
  if (!answer) return std::unexpected(answer.error());
  return value_of(method, full, *answer);
}

// The deadline is checked after the request, so even a timeout of zero asks once. Just the
// driver's "no such element" is retried; other errors, such as a malformed selector, return at
// once.
Result<WebElement> WebSession::find(std::string_view css, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto value = call("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (value) {
      if (!value->contains(kElementKey)) return fail("the driver named no element: " + value->dump());
      return WebElement{value->at(kElementKey).get<std::string>()};
    }
    if (!is_no_such_element(value.error())) return std::unexpected(value.error());
    if (Clock::now() >= deadline) return fail("no element " + std::string(css) + " appeared");
    std::this_thread::sleep_for(kPoll);
  }
}

// This does not wait: an empty array gives an empty vector, and items without the element key are
// passed over.
Result<std::vector<WebElement>> WebSession::find_all(std::string_view css) {
  auto value = call("POST", "/elements", {{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  std::vector<WebElement> elements;
  for (const auto& item : *value) {
    if (item.contains(kElementKey)) elements.push_back({item.at(kElementKey).get<std::string>()});
  }
  return elements;
}

// Each round costs one request for the list and one for each element up to the first match, in the
// driver's order. The text parameter hides the method of that name, hence this-> below.
Result<WebElement> WebSession::find_with_text(std::string_view css, std::string_view text,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto elements = find_all(css);
    if (!elements) return std::unexpected(elements.error());
    for (const auto& element : *elements) {
      // An element that went away between the two calls is simply not the one.
      auto shown = this->text(element);
      // A failure to read a text counts as no match, whatever its cause, so a lasting one surfaces
      // as the timeout message.
      if (shown && shown->find(text) != std::string::npos) return element;
    }
    if (Clock::now() >= deadline)
      return fail("no element " + std::string(css) + " with the text \"" + std::string(text) + "\" appeared");
    std::this_thread::sleep_for(kPoll);
  }
}

Status WebSession::click(const WebElement& element) {
  // The protocol wants a JSON object as the body of a POST even when there is nothing to say; a
  // null would send none.
  auto value = call("POST", "/element/" + element.id + "/click", nlohmann::json::object());
  if (!value) return std::unexpected(value.error());
  return {};
}

Status WebSession::send_keys(const WebElement& element, std::string_view keys) {
  auto value = call("POST", "/element/" + element.id + "/value", {{"text", keys}});
  if (!value) return std::unexpected(value.error());
  return {};
}

Result<std::string> WebSession::text(const WebElement& element) {
  auto value = call("GET", "/element/" + element.id + "/text");
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return fail("the element's text is not text: " + value->dump());
  return value->get<std::string>();
}

Result<ElementRect> WebSession::rect(const WebElement& element) {
  auto value = call("GET", "/element/" + element.id + "/rect");
  if (!value) return std::unexpected(value.error());
  // A missing or non-numeric member makes nlohmann::json throw, and the catch turns that into an
  // ordinary error. Whole numbers convert to double as well.
  try {
    return ElementRect{value->at("x").get<double>(), value->at("y").get<double>(), value->at("width").get<double>(),
                       value->at("height").get<double>()};
  } catch (const nlohmann::json::exception&) {
    return fail("the element's box is not a rectangle: " + value->dump());
  }
}

// A script that throws comes back as an error through value_of, and one that runs past the 60
// seconds of call fails as a transport timeout.
Result<nlohmann::json> WebSession::execute(std::string_view script, const nlohmann::json& args) {
  return call("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<std::string> WebSession::page_text() {
  // With a timeout of zero, find sends one request and does not wait.
  auto body = find("body", 0ms);
  if (!body) return std::unexpected(body.error());
  return text(*body);
}

Status WebSession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Keeps the newest text that lacked the wanted one, for the timeout message.
  std::string last;
  while (true) {
    auto shown = page_text();
    if (shown) {
      if (shown->find(text) != std::string::npos) return {};
      last = *shown;
    } else if (!is_no_such_element(shown.error())) {
      return std::unexpected(shown.error());
    }
    if (Clock::now() >= deadline)
      return fail("the page never showed \"" + std::string(text) + "\"; it shows:\n" + last);
    std::this_thread::sleep_for(kPoll);
  }
}

Status WebSession::screenshot(const std::filesystem::path& file) {
  auto value = call("GET", "/screenshot");
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return fail("the screenshot is not text");
  auto png = decode_base64(value->get<std::string>());
  if (!png) return std::unexpected(png.error());
  // A failure here can be ignored because opening or writing the file then fails too. A bare file
  // name has an empty parent, which also reports an error although the write can succeed.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // Flushing forces buffered bytes out, so a full disk is noticed here; a file that could not be
  // opened fails the same test.
  if (!out.flush()) return fail("cannot write " + file.string());
  return {};
}

// The id is cleared whatever the driver answered, so the destructor sends no second DELETE.
// Calling this again returns the error for an ended session.
Status WebSession::end() {
  auto value = call("DELETE", "");
  id_.clear();
  if (!value) return std::unexpected(value.error());
  return {};
}

// Only builds the path; screenshot creates missing folders when it writes.
std::filesystem::path artefact_dir(std::string_view name) {
  return bin_dir().parent_path() / "test-artefacts" / std::string(name);
}

}  // namespace halvane::testing
