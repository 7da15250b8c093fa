#pragma once
// The application's shared core behind every handle. Internal to the framework.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <typeindex>

#include "webshell/app.hpp"

namespace halvane::webshell::detail {

class Core : public BackendSink, public std::enable_shared_from_this<Core> {
 public:
  Core(std::unique_ptr<Backend> backend, async::Runtime& runtime) : backend(std::move(backend)), runtime(&runtime) {}

  // Runs `fn` on the main thread and waits; an error when the loop is not running.
  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn);

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Status emit_to(const std::vector<std::string>& labels, std::string_view event, const Json& payload);
  void run_exit_hooks();
  void request_exit(std::optional<int> code);
  void dispatch(RunEvent& event);
  // The responder that answers call `id` of the page in window `label`.
  InvokeResponder reply_to(const std::string& label, std::uint64_t id);

  // BackendSink
  void ready() override;
  bool close_requested(const std::string& label) override;
  void focus_changed(const std::string& label, bool focused) override;
  void window_destroyed(const std::string& label) override;
  void page_message(const std::string& label, const std::string& origin, const std::string& text) override;
  void scheme_request(SchemeRequest request, SchemeResponder responder) override;
  bool navigation_requested(const std::string& label, const std::string& url, bool followed_link) override;
  void tray_event(const std::string& tray_id, const TrayEvent& event) override;
  void menu_event(const std::string& tray_id, const std::string& item_id) override;

  std::unique_ptr<Backend> backend;
  async::Runtime* runtime;
  std::shared_ptr<const Context> context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::function<Status(const AppHandle&)> setup;
  std::function<bool(Invocation)> invoke_handler;
  std::map<std::string, std::function<void(const AppHandle&, SchemeRequest, SchemeResponder)>> schemes;
  std::function<void(const AppHandle&, RunEvent&)> run_handler;
  // Opens a URL outside the window (the opener plugin sets it); null: such links do nothing.
  std::function<void(const std::string& url)> open_externally;

  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;

  std::mutex listener_mutex;
  std::map<std::string, std::vector<std::function<void(const Json&)>>, std::less<>> listeners;

  // Main thread only.
  std::set<std::string, std::less<>> windows;
  std::map<std::string, std::set<std::string>, std::less<>> page_listeners;  // window -> events
  std::map<std::string, TrayConfig, std::less<>> trays;
  std::optional<Error> setup_error;
  int exit_code = 0;
  bool exit_hooks_ran = false;

  std::atomic<bool> running{false};
};

template <class T>
Result<T> Core::on_main(std::function<Result<T>()> fn) {
  if (backend->on_main_thread()) return fn();
  if (!running.load()) return fail("The event loop is not running");
  auto task = std::make_shared<std::packaged_task<Result<T>()>>(std::move(fn));
  auto future = task->get_future();
  // Only the posted work holds the task: when the backend drops it (the loop ended), the
  // promise breaks and the wait below ends.
  backend->post([task = std::move(task)] { (*task)(); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("The event loop ended before the operation ran");
  }
}

}  // namespace halvane::webshell::detail
