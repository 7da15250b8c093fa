/*
 * Serves files over HTTP from a single io_context thread, with one coroutine accepting and one
 * more per connection. `serve` loops over the requests of its connection: it reads a head, parses
 * it, drops the body, waits out the delay for an asset, then writes the response. The buffer
 * carries surplus bytes from one request to the next. The counters are atomic because the io
 * thread changes them while other threads may call `stats`.
 */
#include "testing/support/asset_host.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <cctype>
#include <charconv>
#include <optional>

#include "base/fs.hpp"

namespace halvane::testing {
namespace {

using asio::ip::tcp;

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so the coroutines can end with a plain `co_return`.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Caps the read buffer: if no empty line turns up within 16384 bytes, the read fails and the
// connection closes without a response.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr std::string_view kAssetPrefix = "/assets/";

// `method` and `target` are views into the head given to `parse_head`, so that string must outlive
// the request.
struct Request {
  std::string_view method;
  std::string_view target;
  std::size_t body_length = 0;
  bool close = false;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The size test must come first, as this form of `std::equal` reads as many characters from `b`
  // as `a` has. The casts matter because `std::tolower` is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token`.
bool lists(std::string_view value, std::string_view token) {
  // For "keep-alive, Close" the first pass compares "keep-alive", the second "Close" after
  // trimming its space. Without a comma, `substr(0, npos)` takes the whole rest.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (equals_ignoring_case(trimmed(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The request line and the headers that matter here, from a head ending in an empty line;
// nothing for a head this host cannot read (or a body it would not know the end of).
std::optional<Request> parse_head(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
  // "/a".
  Request request{line.substr(0, first), line.substr(first + 1, last - first - 1)};
  std::string_view version = line.substr(last + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  // HTTP/1.0 starts out as closing and no header sets this back to false.
  request.close = version == "HTTP/1.0";
  head.remove_prefix(line_end + 2);
  // Each pass removes one header line with its line break, so the closing empty line is what
  // remains and stops the loop.
  while (!head.empty() && !head.starts_with("\r\n")) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), request.body_length);
      // The number must fill the whole value: "12x" stops early and an empty value is an error,
      // and both reject the head.
      if (error != std::errc() || end != value.data() + value.size() || request.body_length > kMaxBody) {
        return std::nullopt;
      }
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      return std::nullopt;
    } else if (equals_ignoring_case(name, "connection") && lists(value, "close")) {
      request.close = true;
    }
  }
  return request;
}

// The asset a target names ("/assets/<name>", any query left out), if it names one.
std::optional<std::string_view> asset_name(std::string_view target) {
  if (!target.starts_with(kAssetPrefix)) return std::nullopt;
  std::string_view name = target.substr(kAssetPrefix.size());
  // "/assets/a.bin?v=2" gives "a.bin"; without a "?" the whole rest is kept. "/assets/" gives an
  // empty name, not nullopt, so it still counts as an asset request and `servable` turns it down.
  return name.substr(0, name.find('?'));
}

bool servable(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos;
}

std::string response_head(int status, std::size_t length, bool close) {
  std::string_view reason = status == 200   ? "OK"
                            : status == 404 ? "Not Found"
                            : status == 405 ? "Method Not Allowed"
                                            : "Bad Request";
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

void raise_to(std::atomic<std::size_t>& peak, std::size_t value) {
  std::size_t seen = peak.load();
  // A failed exchange reloads `seen`, so the loop ends once `value` is stored or another thread
  // has stored something at least as large.
  while (seen < value && !peak.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

AssetHost::AssetHost(std::filesystem::path folder, std::chrono::milliseconds delay)
    : folder_(std::move(folder)),
      delay_(delay),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  // The acceptor was bound to port 0, so the real port is known only now. The accept loop is
  // spawned before the thread starts because `run` returns at once when it has no work.
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

AssetHost::~AssetHost() {
  // The join must follow the stop and precede member destruction, as the thread uses the members
  // until `run` returns.
  io_.stop();
  thread_.join();
}

std::string AssetHost::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

AssetHost::Stats AssetHost::stats() const {
  // Three separate loads, so the figures may come from slightly different moments while requests
  // are in progress.
  return Stats{counters_.requests.load(), counters_.peak.load(), counters_.connections.load()};
}

asio::awaitable<void> AssetHost::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (error) co_return;
    ++counters_.connections;
    // Spawned rather than awaited, so accepting goes on while this connection is being served.
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> AssetHost::serve(tcp::socket socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::steady_timer timer(socket.get_executor());
  std::string buffer;
  for (;;) {
    auto [read_error, head_size] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxHead), "\r\n\r\n", kAsTuple);
    if (read_error) co_return;
    // Copied out because erasing from `buffer` would invalidate the views that `request` holds.
    const std::string head = buffer.substr(0, head_size);
    buffer.erase(0, head_size);
    std::optional<Request> request = parse_head(head);
    // With a length of 10 and 4 bytes already buffered, 6 more are read; the erase below then
    // removes 10 and leaves any following request in place.
    if (request && request->body_length > buffer.size()) {
      // A body is read and dropped.
      auto [body_error, body_size] =
          co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                    asio::transfer_exactly(request->body_length - buffer.size()), kAsTuple);
      if (body_error) co_return;
    }
    if (request) buffer.erase(0, request->body_length);

    int status = 404;
    std::string body;
    // After an unreadable head the start of the next request is unknown, so the connection cannot
    // be reused.
    const bool close = !request || request->close;
    const std::optional<std::string_view> name = request ? asset_name(request->target) : std::nullopt;
    const bool asset = request && request->method == "GET" && name;
    if (!request) {
      status = 400;
    } else if (request->method != "GET") {
      status = 405;
    } else if (asset) {
      // Counted before the delay, so requests that wait at the same time add up in `peak`.
      raise_to(counters_.peak, ++counters_.open);
      timer.expires_after(delay_);
      co_await timer.async_wait(kAsTuple);
      if (servable(*name)) {
        if (auto bytes = fs::read_file_no_follow(folder_ / *name)) {
          status = 200;
          body = std::move(*bytes);
        }
      }
    }
    const std::string response = response_head(status, body.size(), close);
    // The write uses `response` and `body` in place; both live in the coroutine frame until it
    // completes.
    auto [write_error, written] = co_await asio::async_write(
        socket, std::array<asio::const_buffer, 2>{asio::buffer(response), asio::buffer(body)}, kAsTuple);
    if (asset) {
      // An asset request stays open until its response is written, and it is counted even after a
      // 404 or a failed write.
      --counters_.open;
      ++counters_.requests;
    }
    if (write_error || close) co_return;
  }
}

}  // namespace halvane::testing
