/*
 * Runs an application and an HTTP server inside the test process, each on a thread of its own.
 * test_context and grant prepare a Context, which TestApp takes over at construction; commands
 * then go through the headless backend as if sent by the page of "main". TestHttpServer handles
 * one connection at a time and records each request before its handler answers. Both classes join
 * their threads on destruction.
 */
#pragma once
// For the plugins' tests: a running application on the headless backend with the plugins under
// test, in a private sandbox of Windows folders, and a small HTTP server on 127.0.0.1.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/support/sandbox.hpp"
#include "webshell/app.hpp"
#include "webshell/headless/headless.hpp"

namespace halvane::webshell::plugins {

inline constexpr const char* kAppOrigin = "halvane-app://localhost";

// Grants "plugin:<plugin>|<op>" to local pages of "main", with `scope` when given.
inline void grant(Context& context, const std::string& plugin, std::vector<std::string> operations,
                  std::optional<ScopeLists> scope = std::nullopt) {
  std::optional<std::uint64_t> number;
  if (scope) {
    // Scopes are numbered from 1 by the size of the map, so the first gets 1 and the second 2.
    // That stays unique as long as entries are not removed or added under other numbers. The
    // operations of one call share the number.
    number = context.permissions.command_scopes.size() + 1;
    context.permissions.command_scopes[*number] = *scope;
  }
  for (const auto& op : operations) {
    // Assignment replaces an earlier grant, so granting "plugin:fs|read" twice keeps the last
    // scope.
    context.permissions.granted["plugin:" + plugin + "|" + op] = {GrantedCommand{number, {"main"}, {}, {}}};
  }
}

inline Context test_context() {
  Context context;
  context.product_name = "Halvane Test";
  context.version = "1.2.3";
  context.identifier = "com.example.plugins";
  context.app_origin = kAppOrigin;
  // This label has to match the window below, the one named in grant and the one TestApp::call
  // uses.
  context.command_windows = {"main"};
  WindowConfig main;
  main.label = "main";
  main.url = std::string(kAppOrigin) + "/";
  main.width = 400;
  main.height = 700;
  context.windows = {main};
  return context;
}

// The application with its loop on a thread of its own; ends it when destroyed.
class TestApp {
 public:
  TestApp(std::vector<std::unique_ptr<Plugin>> plugins, Context context = test_context()) {
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before the backend is moved away; moving a unique_ptr leaves the object at its
    // address. The pointer does not own it, so use it only while the application runs.
    shell = backend.get();
    Builder builder(std::move(backend), runtime);
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    auto app = builder.build(std::move(context));
    if (!app) {
      // No loop is started in this case and handle stays empty, so a test has to check build_error
      // before it uses call or app.
      build_error = app.error();
      return;
    }
    handle.emplace(app->handle());
    // The application moves into the thread's function, which is mutable because a const copy
    // could not be moved in and run as a changing object.
    loop = std::thread([this, app = std::move(*app)]() mutable { result = app.run({}); });
    shell->wait_ready();
  }
  ~TestApp() { stop(); }
  void stop() {
    // Covers a second call and a failed build; in the latter handle is empty and must not be
    // dereferenced.
    if (!loop.joinable()) return;
    handle->exit(0);
    loop.join();
  }
  HeadlessBackend::Reply call(std::string cmd, Json payload = Json::object()) {
    return shell->invoke("main", kAppOrigin, std::move(cmd), std::move(payload)).get();
  }
  const AppHandle& app() const { return *handle; }

  // Declared first and so destroyed last, after the members that may still refer to it.
  async::Runtime runtime{async::RuntimeOptions{2, 4}};
  HeadlessBackend* shell = nullptr;
  std::optional<AppHandle> handle;
  std::optional<Error> build_error;
  // Written by the loop's thread, so read it only after stop has joined that thread.
  std::optional<Result<int>> result;
  std::thread loop;
};

// One HTTP/1.1 exchange per connection on 127.0.0.1: `handler` gets the request's head and body
// and returns the whole response text.
class TestHttpServer {
 public:
  struct Request {
    std::string head;
    std::string body;
    std::string header(std::string_view name) const {
      std::string lower_head;
      for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The leading line break keeps "Host" from matching inside "X-Host:". Lowering the case
      // keeps the length, so the position found also fits the original head, from which the value
      // is cut with its case intact.
      std::string key = "\r\n";
      for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      key += ":";
      auto at = lower_head.find(key);
      if (at == std::string::npos) return {};
      auto start = head.find_first_not_of(' ', at + key.size());
      return head.substr(start, head.find("\r\n", start) - start);
    }
    std::string target() const {
      // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, which gives the 6 characters
      // "/a?b=1".
      auto first = head.find(' ');
      return head.substr(first + 1, head.find(' ', first + 1) - first - 1);
    }
  };

  explicit TestHttpServer(std::function<std::string(const Request&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 16);
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
    // back.
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    // Set before the shutdown, which wakes a blocked accept4 with an error; the loop then sees the
    // flag and ends. The join also waits for a connection still being served.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Each line in headers has to end with its own "\r\n", as in "X-A: 1\r\n".
  static std::string response(int status, std::string body, std::string headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Request request;
      std::string data;
      char buffer[4096];
      for (;;) {
        auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
          // Keeps the line break of the last header, which header needs to find the end of its
          // value.
          request.head = data.substr(0, end + 2);
          std::size_t length =
              request.header("content-length").empty() ? 0 : std::stoul(request.header("content-length"));
          // With the blank line at 60 and a Content-Length of 5, the request is complete at 69
          // bytes.
          if (data.size() >= end + 4 + length) {
            request.body = data.substr(end + 4, length);
            break;
          }
        }
        ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
      }
      {
        // The lock is released before the handler runs, so a handler may call requests itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      std::string reply = handler_(request);
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
      // Reads until the client closes, because closing with unread bytes can reset the connection
      // and lose the reply.
      while (::recv(client, buffer, sizeof(buffer), 0) > 0) {
      }
      ::close(client);
    }
  }

  std::function<std::string(const Request&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace halvane::webshell::plugins
