#include "webshell/plugins/http.hpp"

#include <gtest/gtest.h>

#include <future>

#include "webshell/plugins/minisign.hpp"
#include "webshell/plugins/test_app.hpp"

namespace halvane::webshell::http {
namespace {

using plugins::TestHttpServer;

class HttpTest : public ::testing::Test {
 protected:
  HttpTest()
      : server([this](const TestHttpServer::Request& request) {
          std::string target = request.target();
          if (target == "/login")
            return TestHttpServer::response(200, "in", "Set-Cookie: session=s1; Path=/\r\n");
          if (target == "/away") return TestHttpServer::response(302, "", "Location: http://10.1.2.3/\r\n");
          if (target == "/hop") return TestHttpServer::response(307, "", "Location: /echo\r\n");
          if (target == "/slow") slow_release.get_future().wait();
          return TestHttpServer::response(200, request.header("cookie") + "|" + request.body,
                                          "X-Reply: yes\r\n");
        }) {}

  void start() {
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      sandbox.unset_env(proxy);
    }
    auto context = plugins::test_context();
    ScopeLists scope{{"http://127.0.0.1:" + std::to_string(server.port()) + "/**",
                      "http://localhost:" + std::to_string(server.port()) + "/**", "https://*/**"},
                     {}};
    plugins::grant(context, "http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}, scope);
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_plugin());
    app.emplace(std::move(list), context);
  }

  // The whole fetch as the page script makes it: the reply of the last step that ran.
  HeadlessBackend::Reply fetch(Json config, std::string* body = nullptr) {
    auto rid = app->call("plugin:http|fetch", {{"clientConfig", std::move(config)}});
    if (!rid.ok) return rid;
    auto head = app->call("plugin:http|fetch_send", {{"rid", rid.value}});
    if (!head.ok) return head;
    auto encoded = app->call("plugin:http|fetch_read_body", {{"rid", rid.value}});
    if (body) *body = minisign::decode_base64(encoded.value.get<std::string>()).value_or("");
    return head;
  }

  testing::Sandbox sandbox;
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
  EXPECT_EQ(body, "|hi");
  EXPECT_NE(
      std::find(head.value["headers"].begin(), head.value["headers"].end(), Json::array({"X-Reply", "yes"})),
      head.value["headers"].end());
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("x-app"), "1");
  EXPECT_TRUE(seen.head.starts_with("POST /echo "));
}

TEST_F(HttpTest, RefusesURLsAndRedirectsOutsideTheScope) {
  start();
  std::vector<std::string> outside = {"http://127.0.0.1:8080/", "http://10.1.2.3/", "file:///etc/passwd",
                                      "http://127.0.0.1:" + std::to_string(server.port()) + "@10.1.2.3/"};
  for (const auto& url : outside) {
    auto reply = app->call("plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.value, std::string(kOutOfScope) + url);
  }
  auto away = fetch({{"url", server.url("/away")}});
  EXPECT_FALSE(away.ok);
  EXPECT_EQ(away.value, std::string(kOutOfScope) + "http://10.1.2.3/");
  auto hop = fetch({{"url", server.url("/hop")}});
  ASSERT_TRUE(hop.ok);
  EXPECT_EQ(hop.value["url"], server.url("/echo"));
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

  app.reset();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(std::getenv("LOCALAPPDATA")) /
                                      "com.example.plugins" / ".cookies"));
  start();
  std::string again;
  ASSERT_TRUE(fetch({{"url", server.url("/echo")}}, &again).ok);
  EXPECT_EQ(again, "session=s1|");
}

TEST_F(HttpTest, ACancelledFetchFailsWithoutWaitingForTheServer) {
  start();
  auto rid = app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/slow")}}}});
  ASSERT_TRUE(rid.ok);
  auto sent = app->shell->invoke("main", plugins::kAppOrigin, "plugin:http|fetch_send", {{"rid", rid.value}});
  EXPECT_TRUE(app->call("plugin:http|fetch_cancel", {{"rid", rid.value}}).ok);
  auto reply = sent.get();
  slow_release.set_value();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "the request was cancelled");
}

}  // namespace
}  // namespace halvane::webshell::http
