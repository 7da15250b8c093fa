/*
 * Shows message boxes for the page and for native code. Every request goes through the
 * asynchronous function, which moves to the main thread, checks the parent window and hands the
 * box to the backend; the blocking function wraps it and waits for the callback. The plugin also
 * puts its own message operation in place of the page's alert.
 */
#include "webshell/plugins/dialog.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "webshell/plugins/support.hpp"

namespace halvane::webshell::dialog {

namespace {

// Calls the callback exactly once: with the answer, or with "no answer" when the backend drops
// the box without answering (the loop ended), so no caller waits forever.
class Once {
 public:
  explicit Once(std::function<void(Result<Answer>)> done) : done_(std::move(done)) {}
  ~Once() {
    if (done_) done_(fail("The dialog was dropped without an answer"));
  }
  void operator()(Result<Answer> answer) {
    // The callback is emptied before it runs, so a second answer or the destructor finds nothing
    // left to call.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(answer));
  }

 private:
  std::function<void(Result<Answer>)> done_;
};

MessageDialog::Kind kind_of(const Json& value) {
  if (value == "warning") return MessageDialog::Kind::Warning;
  if (value == "error") return MessageDialog::Kind::Error;
  // Any other value, a missing one included, gives a plain information box.
  return MessageDialog::Kind::Info;
}

std::string label_or(const Json& value, std::string fallback) {
  return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  std::string page_script() const override {
    // Unlike the browser's own alert, this one returns at once and the script runs on while the
    // box is open. The empty catch keeps a rejected call from surfacing as an unhandled rejection.
    return R"JS((function () {
  var shell = window.__WEBSHELL__;
  window.alert = function (message) {
    shell.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
      .catch(function () {});
  };
})();
)JS";
  }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope&, InvokeResponder responder) override {
    plugins::Args args(request, operation);
    MessageDialog box;
    auto message = args.text("message");
    if (!message) {
      // The text is read before the operation is known. An unknown operation must still return
      // false with its responder unanswered, so only these three reject.
      if (operation == "message" || operation == "ask" || operation == "confirm") {
        responder.reject(message.error().to_string());
        return true;
      }
      return false;
    }
    box.message = *message;
    box.title = label_or(args.at("title"), "");
    box.kind = kind_of(args.at("kind"));
    if (args.at("parent").is_string()) box.parent = args.at("parent").get<std::string>();
    bool yes_no = operation == "ask";
    if (operation == "message") {
      box.buttons = {label_or(args.at("okLabel"), "OK")};
    } else if (operation == "ask" || operation == "confirm") {
      box.buttons = {label_or(args.at("okLabel"), yes_no ? "Yes" : "OK"),
                     label_or(args.at("cancelLabel"), yes_no ? "No" : "Cancel")};
    } else {
      return false;
    }
    bool answers_bool = operation != "message";
    show_message_async(app, std::move(box), [responder, answers_bool](Result<Answer> answer) {
      if (!answer) return responder.reject(answer.error().to_string());
      if (!answers_bool) return responder.resolve(Json());
      // Answer 0 is the first label, "Yes" or "OK" by default; any other gives false.
      responder.resolve(Json(*answer == std::size_t{0}));
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<DialogPlugin>(); }

void show_message_async(const AppHandle& app, MessageDialog dialog,
                        std::function<void(Result<Answer>)> done) {
  // Shared by the backend's callback and the failure path below; when the last copy goes
  // unanswered, its destructor reports that.
  auto once = std::make_shared<Once>(std::move(done));
  if (dialog.buttons.empty()) dialog.buttons = {"OK"};
  auto core = app.core();
  auto shown = core->on_main<void>([core, dialog, once]() -> Status {
    if (dialog.parent && !core->windows.contains(*dialog.parent))
      return fail("Window not found: " + *dialog.parent);
    return core->backend->show_message_dialog(dialog, [once](Answer answer) { (*once)(answer); });
  });
  if (!shown) (*once)(fail("Failed to show the dialog", shown.error()));
}

Result<Answer> show_message(const AppHandle& app, MessageDialog dialog) {
  // Waiting would block the very thread that has to show the box.
  if (app.on_main_thread()) return fail("A dialog cannot be awaited on the main thread");
  struct Waiting {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<Result<Answer>> answer;
  };
  // Shared with the callback, since the wait may end first when the program stops; a late answer
  // then still finds live memory.
  auto waiting = std::make_shared<Waiting>();
  show_message_async(app, std::move(dialog), [waiting](Result<Answer> answer) {
    std::lock_guard lock(waiting->mutex);
    waiting->answer.emplace(std::move(answer));
    waiting->answered.notify_all();
  });
  std::unique_lock lock(waiting->mutex);
  // The wait returns the predicate's value, so false means a stop without an answer, and an answer
  // that arrives together with the stop still counts.
  if (!waiting->answered.wait(lock, app.runtime().stop_token(),
                              [&] { return waiting->answer.has_value(); })) {
    return fail("The program is ending: the dialog was left without an answer");
  }
  return std::move(*waiting->answer);
}

}  // namespace halvane::webshell::dialog
