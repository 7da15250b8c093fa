/*
 * Drives the HTTP plugin through a headless application, as the page script would: fetch registers
 * a request, fetch_send waits for its head, fetch_read_body takes the body. The servers are local:
 * TestHttpServer gives short replies chosen by path, StreamingServer holds each body part back
 * until the test releases it, and ProviderBackend supplies TLS and a proxy. Each test calls
 * start() before its first call, which builds the application with a scope and a clock that the
 * test moves by hand.
 */
#include "webshell/plugins/http.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "webshell/plugins/http_client.hpp"
#include "webshell/plugins/minisign.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::http {
namespace {

using plugins::TestHttpServer;

class HttpTest : public ::testing::Test {
 protected:
  // The handler uses members of the fixture, the server itself included; it runs once a request
  // arrives, when all of them exist.
  HttpTest()
      : server([this](const TestHttpServer::Request& request) {
          std::string target = request.target();
          if (target == "/login")
            return TestHttpServer::response(200, "in", "Set-Cookie: session=s1; Path=/\r\n");
          // The target lies outside the default scope, so the plugin should refuse it without
          // contacting that address.
          if (target == "/away") return TestHttpServer::response(302, "", "Location: http://10.1.2.3/\r\n");
          // A relative target stays on the same origin, unlike /cross, which names the same server
          // by another host.
          if (target == "/hop") return TestHttpServer::response(307, "", "Location: /echo\r\n");
          if (target == "/cross") {
            return TestHttpServer::response(307, "", "Location: " + server.url("/echo", "localhost") + "\r\n");
          }
          // Holds the reply back until the test sets the promise. A promise gives out its future
          // once, so a test can request /slow one time; after the wait it is answered like any
          // other path.
          if (target == "/slow") slow_release.get_future().wait();
          // Echoes what arrived as "cookie|body": a POST of "hi" without a cookie gives "|hi", and
          // a GET with the cookie gives "session=s1|".
          return TestHttpServer::response(200, request.header("cookie") + "|" + request.body,
                                          "X-Reply: yes\r\n");
        }) {}

  // The application with the HTTP plugin, allowed the test server's URLs and any https URL unless
  // a scope is given.
  void start(std::optional<ScopeLists> scope = std::nullopt) {
    // A proxy set on the machine running the tests would otherwise receive the requests meant for
    // the local servers.
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      sandbox.unset_env(proxy);
    }
    auto context = plugins::test_context();
    if (!scope) {
      scope = ScopeLists{{"http://127.0.0.1:" + std::to_string(server.port()) + "/**",
                          "http://localhost:" + std::to_string(server.port()) + "/**", "https://*/**"},
                         {}};
    }
    plugins::grant(context, "http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}, *scope);
    std::vector<std::unique_ptr<Plugin>> list;
    // The lambda reads the member on each call, so adding to now ages the fetches of a running
    // plugin.
    list.push_back(make_plugin([this] { return now; }));
    // The previous application must have ended before the next one is built, as both use the same
    // cookie file.
    app.reset();
    app.emplace(std::move(list), context);
  }

  // The whole fetch as the page script makes it: the reply of the last step that ran.
  HeadlessBackend::Reply fetch(Json config, std::string* body = nullptr) {
    // Stops at the first step that fails and returns its reply, so a test can compare the error
    // text whichever step refused.
    auto rid = app->call("plugin:http|fetch", {{"clientConfig", std::move(config)}});
    if (!rid.ok) return rid;
    auto head = app->call("plugin:http|fetch_send", {{"rid", rid.value}});
    if (!head.ok) return head;
    // Reads once, so it suits TestHttpServer's replies but not an open stream.
    auto part = app->call("plugin:http|fetch_read_body", {{"rid", rid.value}});
    // A body of announced length ends with its one read.
    EXPECT_TRUE(part.ok && part.value["end"] == true) << part.value;
    // Text that does not decode becomes an empty body, which then fails the caller's comparison.
    if (body) *body = minisign::decode_base64(part.value["data"].get<std::string>()).value_or("");
    return head;
  }

  // The order of these members matters at the end: they are destroyed from the last to the first,
  // so the application goes before the server it talks to, and the server before the promise and
  // the sandbox.
  testing::Sandbox sandbox;
  Clock::time_point now{};
  std::promise<void> slow_release;
  TestHttpServer server;
  std::optional<plugins::TestApp> app;
};

TEST_F(HttpTest, FetchesInsideTheScopeWithMethodHeadersAndBody) {
  start();
  std::string body;
  auto head = fetch({{"method", "POST"},
                     {"url", server.url("/echo")},
                     {"headers", Json::array({Json::array({"X-App", "1"})})},
                     {"data", {104, 105}}},
                    &body);
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  // The bytes 104 and 105 are "h" and "i"; nothing stands before the bar because the jar is still
  // empty.
  EXPECT_EQ(body, "|hi");
  EXPECT_NE(
      std::find(head.value["headers"].begin(), head.value["headers"].end(), Json::array({"X-Reply", "yes"})),
      head.value["headers"].end());
  // Checks the request as the server saw it, not only the reply.
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("x-app"), "1");
  EXPECT_TRUE(seen.head.starts_with("POST /echo "));
}

TEST_F(HttpTest, RefusesURLsAndRedirectsOutsideTheScope) {
  start();
  // In turn: the right host with another port, another host, another scheme, and a URL that begins
  // like an allowed one. In the last, everything before the "@" is user information, and the host
  // is 10.1.2.3.
  std::vector<std::string> outside = {"http://127.0.0.1:8080/", "http://10.1.2.3/", "file:///etc/passwd",
                                      "http://127.0.0.1:" + std::to_string(server.port()) + "@10.1.2.3/"};
  for (const auto& url : outside) {
    // Refused at the first step, so there is no id to send.
    auto reply = app->call("plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.value, std::string(kOutOfScope) + url);
  }
  // The first URL is inside the scope, so fetch succeeds and the refusal comes from fetch_send,
  // once the redirect's target is known. The error names the target, not the URL asked for.
  auto away = fetch({{"url", server.url("/away")}});
  EXPECT_FALSE(away.ok);
  EXPECT_EQ(away.value, std::string(kOutOfScope) + "http://10.1.2.3/");
  auto hop = fetch({{"url", server.url("/hop")}});
  ASSERT_TRUE(hop.ok);
  // The page is told the URL after the redirect.
  EXPECT_EQ(hop.value["url"], server.url("/echo"));
  // The line break in the value would write a second header, "C: d", into the request, so the call
  // has to fail.
  EXPECT_FALSE(
      app->call("plugin:http|fetch",
                {{"clientConfig",
                  {{"url", server.url("/")}, {"headers", Json::array({Json::array({"A", "b\r\nC: d"})})}}}})
          .ok);
}

TEST_F(HttpTest, CookiesGoBackOnlyToTheirHostAndSurviveARestart) {
  start();
  ASSERT_TRUE(fetch({{"url", server.url("/login")}}).ok);
  std::string same, other;
  ASSERT_TRUE(fetch({{"url", server.url("/echo")}}, &same).ok);
  ASSERT_TRUE(fetch({{"url", server.url("/echo", "localhost")}}, &other).ok);
  EXPECT_EQ(same, "session=s1|");
  EXPECT_EQ(other, "|");

  // Ending the application is what writes the file, so this must come before the check for it.
  app.reset();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(std::getenv("LOCALAPPDATA")) /
                                      "com.example.plugins" / ".cookies"));
  // Builds a new plugin whose jar starts empty, so the cookie seen below can only have come from
  // the file. It was set without an expiry and is kept all the same.
  start();
  std::string again;
  ASSERT_TRUE(fetch({{"url", server.url("/echo")}}, &again).ok);
  EXPECT_EQ(again, "session=s1|");
}

TEST_F(HttpTest, ACancelledFetchFailsWithoutWaitingForTheServer) {
  start();
  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/slow")}}}});
  ASSERT_TRUE(rid.ok);
  // invoke returns a future, so the test can cancel while this call is still waiting for the
  // server.
  auto sent = app->shell->invoke("main", plugins::kAppOrigin, "plugin:http|fetch_send", {{"rid", rid.value}});
  EXPECT_TRUE(app->call("plugin:http|fetch_cancel", {{"rid", rid.value}}).ok);
  // Taken before the promise is set: if the cancellation waited for the server, the test would
  // hang here.
  auto reply = sent.get();
  // Lets the server's handler go on, which may still be waiting in /slow.
  slow_release.set_value();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "the request was cancelled");
}

TEST_F(HttpTest, ARedirectToAnotherOriginCarriesNoCredentialsNorThePagesOwnHeaders) {
  start();
  // Four headers that must not leave the origin, then three that describe the content and may.
  Json headers = Json::array({Json::array({"Authorization", "Bearer t"}), Json::array({"Cookie", "a=b"}),
                              Json::array({"Proxy-Authorization", "Basic x"}), Json::array({"x-auth-token", "tok"}),
                              Json::array({"Accept", "application/json"}), Json::array({"Accept-Language", "de"}),
                              Json::array({"Content-Type", "application/json"})});
  struct Case {
    std::string path;
    bool other_origin;
  };
  // The same request goes through a redirect within the origin and through one to another host, so
  // the first case proves that the headers were sent at all.
  for (const auto& [path, other_origin] : {Case{"/hop", false}, Case{"/cross", true}}) {
    ASSERT_TRUE(fetch({{"method", "POST"}, {"url", server.url(path)}, {"headers", headers}, {"data", "{}"}}).ok);
    // The last request recorded is the one after the redirect, which the check of its target
    // confirms.
    auto seen = server.requests().back();
    ASSERT_EQ(seen.target(), "/echo");
    for (const char* secret : {"authorization", "cookie", "proxy-authorization", "x-auth-token"}) {
      // Expects the header to be missing exactly when the origin changed: present after /hop,
      // empty after /cross.
      EXPECT_EQ(seen.header(secret).empty(), other_origin) << path << " " << secret;
    }
    EXPECT_EQ(seen.header("accept"), "application/json") << path;
    EXPECT_EQ(seen.header("accept-language"), "de") << path;
    EXPECT_EQ(seen.header("content-type"), "application/json") << path;
    // The server redirects with 307, which keeps the method and the body.
    EXPECT_EQ(seen.body, "{}") << path;
  }
  // Port 80 is the default of http, so writing it out does not make another origin.
  EXPECT_FALSE(plugins::other_origin("http://a.example/x", "http://a.example:80/y"));
  EXPECT_TRUE(plugins::other_origin("http://a.example/x", "https://a.example/x"));
  EXPECT_TRUE(plugins::other_origin("http://a.example:8080/", "http://a.example:8081/"));
}

TEST_F(HttpTest, AFetchNeverSentIsForgotten) {
  start();
  auto cancelled = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  ASSERT_TRUE(app->call("plugin:http|fetch_cancel", {{"rid", cancelled.value}}).ok);
  // A cancelled id is answered like one that does not exist.
  EXPECT_EQ(app->call("plugin:http|fetch_send", {{"rid", cancelled.value}}).value,
            "resource id " + cancelled.value.dump() + " is invalid");

  auto abandoned = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  // The limit is more than a minute: at an age of exactly 60 seconds the fetch can still be sent,
  // even after another one has been registered.
  now += std::chrono::seconds(60);
  app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  EXPECT_TRUE(app->call("plugin:http|fetch_send", {{"rid", abandoned.value}}).ok);
  // The clock now stands at 121 seconds. The next two fetches are registered then, and at 182
  // seconds both are 61 seconds old and gone.
  now += std::chrono::seconds(61);
  auto later = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  auto unsent = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  now += std::chrono::seconds(61);
  app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/echo")}}}});
  EXPECT_FALSE(app->call("plugin:http|fetch_send", {{"rid", unsent.value}}).ok);
  EXPECT_FALSE(app->call("plugin:http|fetch_send", {{"rid", later.value}}).ok);
}

// Sends a response head and its body in parts, one part each time the test releases it.
class StreamingServer {
 public:
  // Listens before the thread starts, so a client can connect even if the thread has not reached
  // accept yet.
  explicit StreamingServer(std::vector<std::string> parts) : parts_(std::move(parts)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one, which getsockname reads back
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingServer() {
    // Releases enough for every part, so serve cannot stay in its wait. The shutdown that follows
    // wakes an accept to which no client came; both have to happen before the join.
    release(parts_.size());
    ::shutdown(fd_, SHUT_RDWR);
    // The socket is closed only after the thread has ended, since serve may still be using its
    // number.
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::string_view path = "/sse") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Lets the next `count` parts go out.
  void release(std::size_t count = 1) {
    std::lock_guard lock(mutex_);
    // A running total rather than a signal, so a release made before the server waits is not lost.
    released_ += count;
    changed_.notify_all();
  }

 private:
  void serve() {
    // Serves a single connection, then the thread ends.
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // No length is announced, so the body ends when the connection closes. The client cannot know
    // that a part is the last one when it arrives.
    std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    ::send(client, start.data(), start.size(), MSG_NOSIGNAL);
    for (std::size_t sent = 0; sent < parts_.size(); ++sent) {
      std::unique_lock lock(mutex_);
      // Part 0 needs a total of 1, part 1 a total of 2; the condition also covers wakeups without
      // a release.
      changed_.wait(lock, [&] { return released_ > sent; });
      ::send(client, parts_[sent].data(), parts_[sent].size(), MSG_NOSIGNAL);
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }

  std::vector<std::string> parts_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = 0;
  // Started at the end of the constructor, when the members that serve uses are ready.
  std::thread thread_;
};

TEST_F(HttpTest, StreamsABodyThatHasNotEndedChunkByChunk) {
  // The empty third part sends nothing: releasing it lets serve leave its loop and close the
  // connection, which ends the body.
  StreamingServer stream({"data: 1\n\n", "data: 2\n\n", ""});
  start(ScopeLists{{stream.url("/**")}, {}});

  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", stream.url()}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // No part has been released yet, so the head has to be delivered without waiting for the body.
  auto head = app->call("plugin:http|fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  auto read = [&] { return app->call("plugin:http|fetch_read_body", {{"rid", rid.value}}); };
  // Started on another thread before the release, so that the read can be waiting when the bytes
  // come.
  auto next = std::async(std::launch::async, read);
  stream.release();
  auto first = next.get();
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(minisign::decode_base64(first.value["data"].get<std::string>()), "data: 1\n\n");
  EXPECT_EQ(first.value["end"], false);
  next = std::async(std::launch::async, read);
  stream.release();
  EXPECT_EQ(minisign::decode_base64(next.get().value["data"].get<std::string>()), "data: 2\n\n");
  stream.release();
  auto end = read();
  ASSERT_TRUE(end.ok) << end.value;
  // The end comes in a read of its own, without data, because no length was announced.
  EXPECT_EQ(end.value, (Json{{"data", ""}, {"end", true}}));
  // Reading to the end made the plugin forget the fetch, so its id is no longer valid.
  EXPECT_FALSE(read().ok);
}

TEST_F(HttpTest, TheApplicationsEndCancelsAStreamStillOpenAndFreesWhatItUsed) {
  StreamingServer stream({"data: 1\n\n", "data: 2\n\n"});
  start(ScopeLists{{stream.url("/**")}, {}});

  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", stream.url()}}}});
  ASSERT_TRUE(app->call("plugin:http|fetch_send", {{"rid", rid.value}}).ok);
  auto reader = app->shell->invoke("main", plugins::kAppOrigin, "plugin:http|fetch_read_body", {{"rid", rid.value}});
  stream.release();
  ASSERT_TRUE(reader.get().ok);
  // The stream stays open: the transfer's task is still running when the plugin ends, and the end
  // neither waits for the server nor leaves it using the freed plugin.
  auto ended = std::async(std::launch::async, [&] { app.reset(); });
  // The limit matters only on failure; it turns a hang into a failed check.
  bool done = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Comes before the check so that a stuck end can finish: the server sends its last part and
  // closes. The future of std::async waits in its destructor, so the test would hang otherwise.
  stream.release();
  EXPECT_TRUE(done) << "the application's end waited for the open stream";
}

// The program shuts its runtime down while the application, and with it the plugin, still lives:
// the shutdown stops an exchange still waiting for the server instead of waiting with it.
TEST_F(HttpTest, TheRuntimesShutdownStopsAStreamStillOpen) {
  StreamingServer stream({"data: 1\n\n", "data: 2\n\n"});
  start(ScopeLists{{stream.url("/**")}, {}});

  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", stream.url()}}}});
  ASSERT_TRUE(app->call("plugin:http|fetch_send", {{"rid", rid.value}}).ok);
  auto reader =
      app->shell->invoke("main", plugins::kAppOrigin, "plugin:http|fetch_read_body", {{"rid", rid.value}});
  stream.release();
  ASSERT_TRUE(reader.get().ok);
  app->stop();
  // The application object is still there, unlike in the test before, so here the shutdown itself
  // has to stop the exchange. It runs on another thread so that the wait below can time out.
  auto ended = std::async(std::launch::async, [&] { app->runtime.shutdown(); });
  bool done = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stream.release();
  EXPECT_TRUE(done) << "the runtime's shutdown waited for the open stream";
}

TEST_F(HttpTest, ReadsTheBackendsEventStreamOverHttpsTrustingOnlyTheTestsAuthority) {
  testing::ProviderBackend backend(sandbox.root() / "backend");
  const std::string origin = "https://127.0.0.1:" + std::to_string(backend.sse_port());
  const std::string url = origin + "/sse?token=t";
  // The program's scope takes https on its default port; the stand-in's port is the system's pick.
  start(ScopeLists{{origin + "/**"}, {}});
  Json config = {{"url", url}, {"headers", Json::array({Json::array({"Authorization", "Bearer t"})})}};
  // The backend's authority is not named yet, so its certificate must be refused.
  auto untrusted = fetch(config);
  EXPECT_FALSE(untrusted.ok);

  // The client reads this variable for each hop, so the running application picks it up without a
  // restart.
  sandbox.set_env("HALVANE_HTTP_CA_FILE", backend.ca().string());
  auto rid = app->call("plugin:http|fetch", {{"clientConfig", config}});
  ASSERT_TRUE(rid.ok) << rid.value;
  auto head = app->call("plugin:http|fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  std::string text;
  // The stream pings every second; a few reads are enough for what the test waits for.
  auto read_until = [&](std::string_view wanted) {
    // Searches all the text gathered so far, since an event may be split between two reads. Ten
    // reads without a match, a failed read or the end of the stream give false.
    for (int reads = 0; text.find(wanted) == std::string::npos; ++reads) {
      if (reads == 10) return false;
      auto chunk = app->call("plugin:http|fetch_read_body", {{"rid", rid.value}});
      if (!chunk.ok || chunk.value["end"] == true) return false;
      text += minisign::decode_base64(chunk.value["data"].get<std::string>()).value_or("");
    }
    return true;
  };
  // Waits for the stream's opening line before the event is sent, so that the event finds a
  // listener.
  ASSERT_TRUE(read_until(": open\n\n"));
  backend.send_event("server_unavailable", {{"ip", "10.20.0.2"}});
  EXPECT_TRUE(read_until(R"(data: {"data": {"ip": "10.20.0.2"}, "eventName": "server_unavailable"})"));
  EXPECT_TRUE(app->call("plugin:http|fetch_cancel", {{"rid", rid.value}}).ok);
  auto seen = backend.requests("GET /sse");
  // One request only: the refused attempt ended in the TLS handshake, before any HTTP was sent.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer t");
}

// Through an HTTPS proxy (the stand-in's CONNECT tunnel to its event stream), the head is the
// server's, not the proxy's answer to CONNECT.
TEST_F(HttpTest, AnHttpsProxysTunnelAnswerIsNotTheResponse) {
  testing::ProviderBackend backend(sandbox.root() / "backend");
  start();
  // Set after start(), which clears the proxy variables. The default scope already allows any
  // https URL.
  sandbox.set_env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(backend.port()));
  sandbox.set_env("HALVANE_HTTP_CA_FILE", backend.ca().string());
  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", "https://localhost/sse?token=t"}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  auto head = app->call("plugin:http|fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["url"], "https://localhost/sse?token=t");
  const auto headers = head.value["headers"].dump();
  // The proxy's answer to CONNECT reports success too, so the status alone would not tell the two
  // heads apart; the content type does.
  EXPECT_NE(headers.find("text/event-stream"), std::string::npos) << headers;
  auto chunk = app->call("plugin:http|fetch_read_body", {{"rid", rid.value}});
  ASSERT_TRUE(chunk.ok) << chunk.value;
  EXPECT_EQ(minisign::decode_base64(chunk.value["data"].get<std::string>()), ": open\n\n");
  EXPECT_TRUE(app->call("plugin:http|fetch_cancel", {{"rid", rid.value}}).ok);
}

}  // namespace
}  // namespace halvane::webshell::http
