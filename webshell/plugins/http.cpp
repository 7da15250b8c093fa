/*
 * Lets the page make HTTP requests through the program as a chain of calls tied together by an id.
 * "fetch" checks and stores a request, "fetch_send" runs it on the blocking pool and answers with
 * the head, "fetch_read_body" takes the body piece by piece, and "fetch_cancel" stops it. Chunks
 * come from the exchange's thread and reads from the page; they meet in a Pending under its own
 * lock. The table of fetches has a separate lock, and where both are held the Pending's is taken
 * first.
 */
#include "webshell/plugins/http.hpp"

#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "webshell/plugins/http_client.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::http {

namespace {
constexpr std::string_view kLog = "webshell::plugins::http";

// The padded output's size is known beforehand: 4 characters for each started group of 3 bytes. 4
// bytes give 4 * ((4 + 2) / 3) = 8 characters, and no bytes give an empty text.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing zero byte that it leaves out of its count. It lands on
  // the string's own terminator, so no extra room is needed.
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
  // A status outside the table, such as 418, gets an empty phrase.
  auto found = kPhrases.find(status);
  return found == kPhrases.end() ? "" : found->second;
}

// One fetch from "fetch" until its body has been read to the end or it was cancelled. The body
// arrives chunk by chunk from the exchange's thread and waits here for the page's reads; the
// exchange pauses while the page has more than kMaxBuffered bytes unread.
struct Pending {
  // The chunk callback stored in here points back to this struct with a plain pointer; a shared
  // one would make the fetch own itself and never be freed.
  plugins::HttpRequest request;
  Clock::time_point created;
  bool sent = false;  // under the plugin's lock

  std::mutex lock;
  // The wait on it takes a stop token, which plain std::condition_variable does not support.
  std::condition_variable_any drained;
  // Bytes not yet handed to the page. It is empty while a read waits in `reader`, since a read is
  // parked only when there is nothing to give it.
  std::string buffered;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // as the response announced it
  bool told_end = false;                // the page has been answered the body's end
  // Set when the exchange ended with a response; after a failure `error` is set instead, so the
  // two never hold together.
  bool done = false;
  std::optional<std::string> error;
  std::optional<InvokeResponder> reader;  // a read waiting for the next chunk
  // The request holds this flag too, so it is an atomic with an allocation of its own instead of a
  // plain field under `lock`.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  // Whether every byte the response announced has arrived (under `lock`).
  bool all_arrived() const { return total && received >= *total; }
};

// The limit is tested before a chunk is added, so the buffer can pass it by one chunk: with one
// byte less than 4 MiB waiting, the next chunk is still taken whole.
constexpr std::size_t kMaxBuffered = 4 * 1024 * 1024;
// A fetch the page never sends is forgotten after this long.
constexpr auto kUnsentLifetime = std::chrono::seconds(60);

Json body_json(std::string_view bytes, bool end) { return Json{{"data", base64(bytes)}, {"end", end}}; }

// Headers go out as a list of pairs, because an object would keep only one of two headers with the
// same name.
Json head_json(long status, const std::string& url, const plugins::Headers& headers, std::uint64_t rid) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return Json{{"status", status}, {"statusText", reason_phrase(status)}, {"url", url}, {"headers", list}, {"rid", rid}};
}

// What the plugin shares with its transfers: a transfer's task can outlive the plugin (the
// application may end while a body is still arriving), so each one holds this and never the plugin.
struct State {
  // Requests keep a plain pointer to this jar. It stays valid during an exchange because the
  // exchange's task holds the State.
  plugins::CookieJar jar;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  // Only counts up, so the id of a forgotten fetch does not come to mean a later one.
  std::uint64_t next_id = 1;

  // Drops the table's reference only; a task or call that still holds the fetch keeps it alive. It
  // takes `mutex`, so the caller must not hold that already. An id that is gone does no harm.
  void forget(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    pending.erase(rid);
  }
};

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

  // Ends the exchanges still running without waiting for them: their tasks finish on their own.
  ~HttpPlugin() override {
    // The table is copied so that its lock is released before a fetch's lock is taken. Elsewhere
    // `forget` takes the table's lock under a fetch's lock, and the opposite nesting here could
    // deadlock.
    std::map<std::uint64_t, std::shared_ptr<Pending>> running;
    {
      std::lock_guard lock(state_->mutex);
      running = state_->pending;
    }
    for (const auto& [rid, pending] : running) {
      std::lock_guard lock(pending->lock);
      // Set under the fetch's lock; otherwise the exchange's thread could test the flag, miss the
      // wake-up and go to sleep on a full buffer.
      pending->cancelled->store(true);
      pending->drained.notify_all();
    }
  }

  std::string name() const override { return "http"; }

  Status initialize(const AppHandle& app, const Json&) override {
    state_->jar.load(cookie_file(app));
    return {};
  }

  void exiting(const AppHandle& app) override {
    if (auto status = state_->jar.save(cookie_file(app)); !status) {
      log::error(kLog, "Failed to save the cookies: {}", status.error().to_string());
    }
  }

  std::string page_script() const override {
    // A stream does not call `pull` again until the promise it returned has settled, so at most
    // one read waits at a time, as `read` demands. A Response with a status such as 204 may not
    // have a body, so the script passes null and cancels, which releases the fetch's entry. The
    // signal is tested again once the id is known, as it may have fired while "fetch" was under
    // way.
    return R"JS((function () {
  var shell = window.__WEBSHELL__;
  function bytesOf(body) {
    if (body === undefined || body === null) return Promise.resolve(null);
    if (typeof body === "string") return Promise.resolve(Array.from(new TextEncoder().encode(body)));
    return new Response(body).arrayBuffer().then(function (buffer) { return Array.from(new Uint8Array(buffer)); });
  }
  function decode(encoded) {
    var raw = atob(encoded);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }
  shell.fetch = function (input, init) {
    init = init || {};
    var request = input instanceof Request ? input : null;
    var url = request ? request.url : String(input);
    var method = (init.method || (request && request.method) || "GET").toUpperCase();
    var headers = Array.from(new Headers(init.headers || (request && request.headers) || {}).entries());
    var signal = init.signal || (request && request.signal);
    var rid = null;
    function cancel() { return shell.invoke("plugin:http|fetch_cancel", { rid: rid }).catch(function () {}); }
    if (signal && signal.aborted) return Promise.reject(new DOMException("The operation was aborted.", "AbortError"));
    return bytesOf(init.body).then(function (data) {
      return shell.invoke("plugin:http|fetch", { clientConfig: {
        method: method, url: url, headers: headers, data: data,
        connectTimeout: init.connectTimeout, maxRedirections: init.maxRedirections } });
    }).then(function (id) {
      rid = id;
      if (signal && signal.aborted) {
        cancel();
        throw new DOMException("The operation was aborted.", "AbortError");
      }
      if (signal) signal.addEventListener("abort", cancel);
      return shell.invoke("plugin:http|fetch_send", { rid: rid });
    }).then(function (head) {
      var body = null;
      if ([101, 204, 205, 304].indexOf(head.status) >= 0 || method === "HEAD") {
        cancel();
      } else {
        body = new ReadableStream({
          pull: function (controller) {
            return shell.invoke("plugin:http|fetch_read_body", { rid: rid }).then(function (part) {
              if (part.data) controller.enqueue(decode(part.data));
              if (part.end) controller.close();
            });
          },
          cancel: cancel,
        });
      }
      var response = new Response(body, { status: head.status, statusText: head.statusText, headers: head.headers });
      Object.defineProperty(response, "url", { value: head.url });
      return response;
    });
  };
})();
)JS";
  }

  // Returns whether the operation is one of this plugin's, not whether it succeeded. The answer
  // may come after the return and from another thread: "fetch_send" and a waiting read hand their
  // responder on.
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
    // Holding a shared pointer keeps the fetch alive for the rest of this call, even if another
    // thread forgets it meanwhile.
    std::shared_ptr<Pending> pending;
    bool first_send = false;
    {
      std::lock_guard lock(state_->mutex);
      if (auto found = state_->pending.find(*rid); found != state_->pending.end()) pending = found->second;
      // Test and set share one hold of the lock, so of two "fetch_send" calls for an id only one
      // goes ahead. The mark also keeps `start` from sweeping the fetch away as unsent.
      if (pending && operation == "fetch_send" && !pending->sent) first_send = pending->sent = true;
    }
    if (!pending) return responder.reject("resource id " + std::to_string(*rid) + " is invalid"), true;
    if (operation == "fetch_cancel") {
      cancel(*rid, *pending);
      responder.resolve(Json());
    } else if (operation == "fetch_send") {
      if (!first_send) return responder.reject(std::string("the request was sent already")), true;
      send(app, *rid, pending, std::move(responder));
    } else {
      read(*rid, *pending, std::move(responder));
    }
    return true;
  }

 private:
  static std::filesystem::path cookie_file(const AppHandle& app) { return app.app_cache_dir() / ".cookies"; }

  // Runs the exchange on the blocking pool: the head answers "fetch_send", the body waits for the
  // page's reads.
  void send(const AppHandle& app, std::uint64_t rid, const std::shared_ptr<Pending>& pending,
            InvokeResponder responder) {
    // Both the head callback and the end of the task can answer "fetch_send". Whichever flips this
    // flag first does so, and the other stays silent.
    auto head_sent = std::make_shared<std::atomic<bool>>(false);
    Pending* raw = pending.get();
    // The program's end stops the exchange, an endless event stream included.
    raw->request.stop = app.runtime().stop_token();
    raw->request.on_head = [rid, responder, head_sent](long status, const std::string& url,
                                                        const plugins::Headers& headers) {
      if (head_sent->exchange(true)) return;
      responder.resolve(head_json(status, url, headers, rid));
    };
    raw->request.on_chunk = [raw](std::string_view chunk, std::optional<std::uint64_t> total) {
      std::unique_lock lock(raw->lock);
      // Sleeping here is what pauses the exchange. A read or a cancel wakes it through `drained`,
      // and the program's end through the stop token.
      raw->drained.wait(lock, raw->request.stop,
                        [raw] { return raw->buffered.size() < kMaxBuffered || raw->cancelled->load(); });
      // The wait also ends on a stop with the buffer still full, so both reasons to give up are
      // tested before the chunk is added.
      if (raw->cancelled->load() || raw->request.stop.stop_requested()) return false;
      raw->buffered.append(chunk);
      raw->received += chunk.size();
      raw->total = total;
      // A waiting read gets the chunk at once. If it brings the count to 10 of 10 announced bytes,
      // the same answer carries the end and the page needs no further read.
      if (raw->reader) {
        raw->told_end = raw->all_arrived();
        raw->reader->resolve(body_json(raw->buffered, raw->told_end));
        raw->buffered.clear();
        raw->reader.reset();
      }
      return true;
    };
    // The captured `pending` keeps `raw` valid for the chunk callback while the exchange runs,
    // even after the table has dropped the fetch.
    plugins::run_blocking(app, [state = state_, pending, rid, responder, head_sent] {
      auto response = plugins::perform(pending->request);
      // Reached when the exchange ended before the head was answered. A failure then rejects
      // "fetch_send" itself, and since the page has no head and will read no body, the fetch is
      // forgotten at once.
      if (!head_sent->exchange(true)) {
        if (!response) {
          state->forget(rid);
          return responder.reject(response.error().to_string());
        }
        responder.resolve(head_json(response->status, response->url, response->headers, rid));
      }
      std::lock_guard lock(pending->lock);
      if (response) pending->done = true;
      else pending->error = response.error().to_string();
      // With no read waiting and the end not told yet, the entry stays in the table, and the next
      // read finds `done` or `error` there.
      std::optional<InvokeResponder> reader;
      reader.swap(pending->reader);
      // Forgotten before the last answer leaves, so that a read after it finds no fetch.
      if (reader || pending->told_end || pending->cancelled->load()) state->forget(rid);
      if (reader) {
        if (pending->error) reader->reject(*pending->error);
        else reader->resolve(body_json("", true));
      }
    });
  }

  // Answers the body's next bytes (waiting for some) and whether the body ends with them. A
  // finished fetch is forgotten before its last answer leaves, so that a read after it finds none.
  void read(std::uint64_t rid, Pending& pending, InvokeResponder responder) {
    std::lock_guard lock(pending.lock);
    // An announced length settles the end before the exchange has returned: 10 of 10 bytes is
    // enough. Without one, only `done` tells.
    const bool ended = pending.done || pending.all_arrived();
    // Buffered bytes go first even if the exchange has failed since, so the page gets what arrived
    // before it gets the error.
    if (!pending.buffered.empty() || (ended && !pending.error)) {
      pending.told_end = ended;
      // While the exchange is still running the entry is left alone; its task sees `told_end` and
      // forgets it.
      if (pending.done) state_->forget(rid);
      responder.resolve(body_json(pending.buffered, ended));
      pending.buffered.clear();
      // The buffer has room again, so a paused exchange can go on.
      pending.drained.notify_all();
    } else if (pending.error) {
      state_->forget(rid);
      responder.reject(*pending.error);
    } else {
      {
        // `sent` belongs to the table's lock. Taking it inside the fetch's lock keeps to the one
        // permitted order.
        std::lock_guard plugin(state_->mutex);
        if (!pending.sent) return responder.reject(std::string("the request has not been sent"));
      }
      // A second waiting read would overwrite the first one's responder and leave that call
      // without an answer.
      if (pending.reader) return responder.reject(std::string("the body is being read already"));
      pending.reader = std::move(responder);
    }
  }

  // Ends the exchange; a fetch not sent yet (or already finished) is forgotten at once.
  void cancel(std::uint64_t rid, Pending& pending) {
    bool finished = false;
    {
      std::lock_guard lock(pending.lock);
      pending.cancelled->store(true);
      pending.drained.notify_all();
      finished = pending.done || pending.error.has_value();
    }
    bool sent = false;
    {
      std::lock_guard lock(state_->mutex);
      sent = pending.sent;
    }
    // A fetch that is still running is left to its task, which forgets it on seeing the flag. For
    // an unsent or finished one no task is going to do so.
    if (!sent || finished) state_->forget(rid);
  }

  // Builds and checks the whole request before it is stored, so a refusal leaves the table as it
  // was. Nothing is sent yet.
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
        // Entries that are not a pair of strings are skipped, while a malformed name or value
        // below refuses the whole fetch.
        if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
          continue;
        std::string name = header[0], value = header[1];
        // A line break would end the header early and begin another, and a colon in the name would
        // shift where the value starts.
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
        // Each element must be a whole number from 0 to 255; 256, -1 or 1.5 refuses the fetch.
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
      // Caps the page's wish at 20: 50 becomes 20 and 5 stays 5.
      request.max_redirects =
          static_cast<unsigned>(std::min<std::uint64_t>(config["maxRedirections"].get<std::uint64_t>(), 20));
    }
    request.cookies = &state_->jar;
    request.cancelled = pending->cancelled;
    // Each redirect target has to pass the same scope as the first address. The scope is copied
    // because the exchange runs after this call has returned.
    request.allow_redirect = [scope](const std::string& url) -> Status {
      if (!scope.allows_url(url)) return fail(std::string(kOutOfScope) + url);
      return {};
    };
    pending->created = now_();
    std::lock_guard lock(state_->mutex);
    // There is no timer: each new fetch sweeps out the old ones. One created at 0 s and never sent
    // is still kept by a fetch at 60 s and dropped by one at 61 s; sent ones stay whatever their
    // age.
    std::erase_if(state_->pending, [&](const auto& entry) {
      return !entry.second->sent && pending->created - entry.second->created > kUnsentLifetime;
    });
    std::uint64_t id = state_->next_id++;
    state_->pending[id] = std::move(pending);
    return id;
  }

  std::function<Clock::time_point()> now_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<Plugin> make_plugin(std::function<Clock::time_point()> now) {
  return std::make_unique<HttpPlugin>(std::move(now));
}

}  // namespace halvane::webshell::http
