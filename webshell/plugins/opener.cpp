/*
 * Opens links outside the window by running the desktop's opener program. Links arrive by three
 * ways: a direct call to open_url(), the page's "open_url" operation, which the click script uses,
 * and the core's open_externally hook, which initialize() sets. All three end in open_url(), so
 * its scope check covers them alike. Because open_url() waits for the program to end, the hook and
 * the operation hand it to run_blocking.
 */
#include "webshell/plugins/opener.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::opener {

namespace {
constexpr std::string_view kLog = "webshell::plugins::opener";

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(Options options) : options_(std::move(options)) {}
  std::string name() const override { return "opener"; }

  Status initialize(const AppHandle& app, const Json&) override {
    // The hook is stored in the core itself, so a strong pointer here would make a cycle and keep
    // the core alive for good.
    std::weak_ptr<detail::Core> weak = app.core();
    app.core()->open_externally = [weak](const std::string& url) {
      auto core = weak.lock();
      if (!core) return;
      AppHandle handle(core);
      plugins::run_blocking(handle, [handle, url] {
        if (auto status = open_url(handle, url); !status) {
          log::warn(kLog, "Did not open a link: {}", status.error().to_string());
        }
      });
    };
    return {};
  }

  // The listener runs in the capture phase, before handlers on the link itself. Only main-button
  // clicks that ask for a new window and lead to one of the four listed schemes are taken; the
  // rest keep their normal behaviour.
  std::string page_script() const override {
    return R"JS((function () {
  var shell = window.__WEBSHELL__;
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!link) return;
    var external = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (error) { return; }
    if (!external || ["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    shell.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  }, true);
})();
)JS";
  }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope&, InvokeResponder responder) override {
    if (operation != "open_url") return false;
    plugins::Args args(request, operation);
    auto url = args.text("url");
    if (!url) return responder.reject(url.error().to_string()), true;
    // The responder is copied into the task, which answers once the program has ended; invoke()
    // returns true before that.
    plugins::run_blocking(app, [app, url = *url, responder] {
      auto status = open_url(app, url);
      status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
    });
    return true;
  }

  // Public, because the free function open_url() reads the program name from it.
  Options options_;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin(Options options) {
  return std::make_unique<OpenerPlugin>(std::move(options));
}

Status open_url(const AppHandle& app, const std::string& url) {
  auto* plugin = plugins::find_plugin<OpenerPlugin>(app);
  if (!plugin) return fail("The opener plugin is not registered");
  const auto& scopes = app.context().permissions.plugin_scopes;
  auto scope = scopes.find("opener");
  ResolvedScope resolved{scope == scopes.end() ? ScopeLists{} : scope->second};
  if (!resolved.allows_url(url)) return fail("Not allowed to open url " + url);
  auto ran = process::run(process::Command{plugin->options_.program, {url}});
  if (!ran) return fail("Failed to start " + plugin->options_.program, ran.error());
  if (ran->exit_code != 0) {
    // Trailing line breaks are cut so the reason fits on one line: code 4 with "no handler\n" ends
    // the message in "exited with code 4: no handler".
    std::string reason = ran->stderr_bytes;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return fail(plugin->options_.program + " exited with code " + std::to_string(ran->exit_code) +
                (reason.empty() ? "" : ": " + reason));
  }
  return {};
}

}  // namespace halvane::webshell::opener
