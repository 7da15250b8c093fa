#include "webshell/plugins/http.hpp"

#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "base/log.hpp"
#include "webshell/plugins/http_client.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::http {

namespace {
constexpr std::string_view kLog = "webshell::plugins::http";

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string reason_phrase(long status) {
  static const std::map<long, std::string> kPhrases = {{200, "OK"},
                                                       {201, "Created"},
                                                       {202, "Accepted"},
                                                       {204, "No Content"},
                                                       {206, "Partial Content"},
                                                       {301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {303, "See Other"},
                                                       {304, "Not Modified"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"},
                                                       {400, "Bad Request"},
                                                       {401, "Unauthorized"},
                                                       {403, "Forbidden"},
                                                       {404, "Not Found"},
                                                       {405, "Method Not Allowed"},
                                                       {409, "Conflict"},
                                                       {410, "Gone"},
                                                       {422, "Unprocessable Entity"},
                                                       {429, "Too Many Requests"},
                                                       {500, "Internal Server Error"},
                                                       {502, "Bad Gateway"},
                                                       {503, "Service Unavailable"},
                                                       {504, "Gateway Timeout"}};
  auto found = kPhrases.find(status);
  return found == kPhrases.end() ? "" : found->second;
}

struct Pending {
  plugins::HttpRequest request;
  std::optional<plugins::HttpResponse> response;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

class HttpPlugin : public Plugin {
 public:
  std::string name() const override { return "http"; }

  Status initialize(const AppHandle& app, const Json&) override {
    jar_.load(cookie_file(app));
    return {};
  }

  void exiting(const AppHandle& app) override {
    if (auto status = jar_.save(cookie_file(app)); !status) {
      log::error(kLog, "Failed to save the cookies: {}", status.error().to_string());
    }
  }

  std::string page_script() const override {
    return R"JS((function () {
  var shell = window.__WEBSHELL__;
  function bytesOf(body) {
    if (body === undefined || body === null) return Promise.resolve(null);
    if (typeof body === "string") return Promise.resolve(Array.from(new TextEncoder().encode(body)));
    return new Response(body).arrayBuffer().then(function (buffer) { return Array.from(new Uint8Array(buffer)); });
  }
  shell.fetch = function (input, init) {
    init = init || {};
    var request = input instanceof Request ? input : null;
    var url = request ? request.url : String(input);
    var method = (init.method || (request && request.method) || "GET").toUpperCase();
    var headers = Array.from(new Headers(init.headers || (request && request.headers) || {}).entries());
    var signal = init.signal || (request && request.signal);
    var rid = null;
    if (signal && signal.aborted) return Promise.reject(new DOMException("The operation was aborted.", "AbortError"));
    return bytesOf(init.body).then(function (data) {
      return shell.invoke("plugin:http|fetch", { clientConfig: {
        method: method, url: url, headers: headers, data: data,
        connectTimeout: init.connectTimeout, maxRedirections: init.maxRedirections } });
    }).then(function (id) {
      rid = id;
      if (signal) signal.addEventListener("abort", function () {
        shell.invoke("plugin:http|fetch_cancel", { rid: rid }).catch(function () {});
      });
      return shell.invoke("plugin:http|fetch_send", { rid: rid });
    }).then(function (head) {
      return shell.invoke("plugin:http|fetch_read_body", { rid: rid }).then(function (encoded) {
        var raw = atob(encoded);
        var bytes = new Uint8Array(raw.length);
        for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
        var empty = [101, 204, 205, 304].indexOf(head.status) >= 0;
        var response = new Response(empty ? null : bytes, {
          status: head.status, statusText: head.statusText, headers: head.headers });
        Object.defineProperty(response, "url", { value: head.url });
        return response;
      });
    });
  };
})();
)JS";
  }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope& scope, InvokeResponder responder) override {
    plugins::Args args(request, operation);
    if (operation == "fetch") {
      auto id = start(args, scope);
      id ? responder.resolve(Json(*id)) : responder.reject(id.error().to_string());
      return true;
    }
    if (operation != "fetch_send" && operation != "fetch_read_body" && operation != "fetch_cancel")
      return false;
    auto rid = args.number("rid");
    if (!rid) return responder.reject(rid.error().to_string()), true;
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      if (auto found = pending_.find(*rid); found != pending_.end()) pending = found->second;
    }
    if (!pending) return responder.reject("resource id " + std::to_string(*rid) + " is invalid"), true;
    if (operation == "fetch_cancel") {
      pending->cancelled->store(true);
      responder.resolve(Json());
    } else if (operation == "fetch_send") {
      plugins::run_blocking(app, [this, pending, rid = *rid, responder] {
        auto response = plugins::perform(pending->request);
        if (!response) {
          forget(rid);
          return responder.reject(response.error().to_string());
        }
        Json headers = Json::array();
        for (const auto& [name, value] : response->headers) headers.push_back(Json::array({name, value}));
        Json head{{"status", response->status},
                  {"statusText", reason_phrase(response->status)},
                  {"url", response->url},
                  {"headers", headers},
                  {"rid", rid}};
        // The body is in place before the page can ask for it.
        pending->response = std::move(*response);
        responder.resolve(std::move(head));
      });
    } else {
      if (!pending->response) return responder.reject(std::string("the request has not been sent")), true;
      forget(*rid);
      responder.resolve(Json(base64(pending->response->body)));
    }
    return true;
  }

 private:
  static std::filesystem::path cookie_file(const AppHandle& app) { return app.app_cache_dir() / ".cookies"; }

  Result<std::uint64_t> start(const plugins::Args& args, const ResolvedScope& scope) {
    const Json& config = args.at("clientConfig");
    if (!config.is_object() || !config.contains("url") || !config["url"].is_string()) {
      return fail("invalid args `clientConfig` for command `fetch`: a url is required");
    }
    auto pending = std::make_shared<Pending>();
    plugins::HttpRequest& request = pending->request;
    request.url = config["url"].get<std::string>();
    if (!scope.allows_url(request.url)) return fail(std::string(kOutOfScope) + request.url);
    request.method = config.value("method", std::string("GET"));
    for (char c : request.method) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return fail("invalid HTTP method: " + request.method);
    }
    if (const auto& headers = config.value("headers", Json::array()); headers.is_array()) {
      for (const auto& header : headers) {
        if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
          continue;
        std::string name = header[0], value = header[1];
        if (name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
          return fail("invalid header: " + name);
        }
        request.headers.emplace_back(std::move(name), std::move(value));
      }
    }
    if (const Json& data = config.contains("data") ? config["data"] : Json(); data.is_string()) {
      request.body = data.get<std::string>();
    } else if (data.is_array()) {
      std::string bytes;
      for (const auto& byte : data) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
          return fail("invalid request body");
        bytes += static_cast<char>(byte.get<std::uint64_t>());
      }
      request.body = std::move(bytes);
    }
    if (config.contains("connectTimeout") && config["connectTimeout"].is_number_unsigned()) {
      request.connect_timeout = std::chrono::milliseconds(config["connectTimeout"].get<std::uint64_t>());
    }
    if (config.contains("maxRedirections") && config["maxRedirections"].is_number_unsigned()) {
      request.max_redirects =
          static_cast<unsigned>(std::min<std::uint64_t>(config["maxRedirections"].get<std::uint64_t>(), 20));
    }
    request.cookies = &jar_;
    request.cancelled = pending->cancelled;
    request.allow_redirect = [scope](const std::string& url) -> Status {
      if (!scope.allows_url(url)) return fail(std::string(kOutOfScope) + url);
      return {};
    };
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    pending_[id] = std::move(pending);
    return id;
  }

  void forget(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    pending_.erase(rid);
  }

  plugins::CookieJar jar_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t next_id_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace halvane::webshell::http
