/*
 * Keeps windows and trays as plain records behind one mutex, and plays the main thread with a task
 * queue. The thread that calls run calls the sink's ready first, then takes tasks in posting order
 * until quit. What a test does as the page or the user is posted as a task that reaches the
 * program through the sink. What the program asks for, deliver aside, passes through record, which
 * journals it and may return a planted failure before the records change. One condition variable
 * wakes both the loop and waiting tests.
 */
#include "webshell/headless/headless.hpp"

#include <fmt/format.h>

namespace halvane::webshell {

namespace {
// Journal form of a size: 800 by 600 gives 800x600, and an absent limit gives none.
std::string size_text(std::optional<Size> size) {
  return size ? fmt::format("{}x{}", size->width, size->height) : "none";
}
}  // namespace

// ---- the test's side ----

std::vector<std::string> HeadlessBackend::journal() const {
  // The copy is made under the lock, so the caller can read it while the loop keeps appending.
  std::lock_guard lock(mutex_);
  return journal_;
}

// A snapshot: later operations don't show in it, so a test asks again after each change. An
// unknown or destroyed label gives nothing.
std::optional<HeadlessBackend::WindowState> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

std::optional<HeadlessBackend::TrayState> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return std::nullopt;
  return found->second;
}

// Events are kept by label and outlive the window: destroy_window leaves them, and a new window
// with the same label adds to the same list.
std::vector<PageDelivery> HeadlessBackend::page_events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = events_.find(label);
  return found == events_.end() ? std::vector<PageDelivery>{} : found->second;
}

// The count is a total since the start, not the number of new events. With keep_records off
// deliver stores no event, so the total stops growing.
std::vector<PageDelivery> HeadlessBackend::wait_page_events(const std::string& label, std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Waiting releases mutex_, which deliver needs to add events. Testing stopped_ as well ends the
  // wait when the loop does, so the list returned may be shorter than count.
  changed_.wait(lock, [&] {
    auto found = events_.find(label);
    return stopped_ || (found != events_.end() && found->second.size() >= count);
  });
  auto found = events_.find(label);
  return found == events_.end() ? std::vector<PageDelivery>{} : found->second;
}

void HeadlessBackend::wait_ready() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ || stopped_; });
}

// Holds one message per operation name, so a second call before the first is used up replaces it.
// The name must equal the one the operation passes to record.
void HeadlessBackend::fail_next(std::string operation, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(message);
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

// An unknown label is ignored, so the window has to exist before its scale is set.
void HeadlessBackend::set_scale_factor(const std::string& label, double scale) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) found->second.scale = scale;
}

void HeadlessBackend::set_tray_rect(const std::string& id, std::optional<Rect> rect) {
  std::lock_guard lock(mutex_);
  if (auto found = trays_.find(id); found != trays_.end()) found->second.rect = rect;
}

// Sends a call as the page would, and answers when deliver brings a reply with the same id.
std::future<HeadlessBackend::Reply> HeadlessBackend::invoke(std::string label, std::string origin, std::string cmd,
                                                            Json payload) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  std::uint64_t id;
  {
    // The promise is stored before the message is posted; otherwise the loop could deliver the
    // reply before there was anything to match it with.
    std::lock_guard lock(mutex_);
    id = next_call_++;
    replies_.emplace(id, std::move(promise));
  }
  Json message = {{"id", id}, {"cmd", std::move(cmd)}, {"payload", std::move(payload)}};
  post([this, label = std::move(label), origin = std::move(origin), text = json::dump_compact(message)] {
    sink_->page_message(label, origin, text);
  });
  return future;
}

// Same path as invoke, but the data travels as padded Base64 text under the key bytes, since JSON
// strings can't carry arbitrary binary.
std::future<HeadlessBackend::Reply> HeadlessBackend::invoke_bytes(std::string label, std::string origin,
                                                                  std::string cmd, std::string bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  unsigned buffer = 0;
  int bits = 0;
  // Each byte adds 8 bits at the low end and each 6 complete bits give one character. For the
  // single byte M (01001101), 010011 is 19, giving T, and the bits 01 are left over.
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      // Bits already written stay in buffer; the mask hides them, and unsigned shifts let them
      // fall off the top without harm.
      encoded += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // Two or four leftover bits are filled up with zeros on the right: 01 becomes 010000, which is
  // 16, giving Q. Padding then brings the text to a multiple of four, so M ends as TQ==.
  if (bits > 0) encoded += kAlphabet[(buffer << (6 - bits)) & 63];
  while (encoded.size() % 4 != 0) encoded += '=';
  std::promise<Reply> promise;
  auto future = promise.get_future();
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_call_++;
    replies_.emplace(id, std::move(promise));
  }
  Json message = {{"id", id}, {"cmd", std::move(cmd)}, {"bytes", encoded}};
  post([this, label = std::move(label), origin = std::move(origin), text = json::dump_compact(message)] {
    sink_->page_message(label, origin, text);
  });
  return future;
}

std::future<SchemeResponse> HeadlessBackend::request(std::string label, std::string uri) {
  // std::function needs a copyable callable and std::promise can only be moved, hence the shared
  // pointer. If the loop drops the task, the last copy goes with it and the future throws
  // broken_promise instead of waiting forever.
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  post([this, label = std::move(label), uri = std::move(uri), promise] {
    SchemeRequest request{uri, "GET", label};
    // The responder holds its own share of the promise, so the answer may come after this task has
    // returned. It must answer once at most, as a second set_value throws.
    sink_->scheme_request(std::move(request),
                          SchemeResponder([promise](SchemeResponse response) { promise->set_value(std::move(response)); }));
  });
  return future;
}

std::future<bool> HeadlessBackend::navigate_page(std::string label, std::string url, bool followed_link) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  post([this, label = std::move(label), url = std::move(url), followed_link, promise] {
    // The sink is asked without the lock, because its handler may call operations that take
    // mutex_, which is not recursive.
    bool allowed = sink_->navigation_requested(label, url, followed_link);
    if (allowed) {
      // The record takes the new url only after consent, and before the future is set, so a test
      // that sees true also finds the url. The window may be gone by now, hence the lookup.
      std::lock_guard lock(mutex_);
      if (auto found = windows_.find(label); found != windows_.end()) found->second.url = url;
    }
    promise->set_value(allowed);
  });
  return future;
}

std::future<bool> HeadlessBackend::request_close(std::string label) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  // The sink's answer is inverted for the caller. The record itself stays until destroy_window is
  // called.
  post([this, label = std::move(label), promise] { promise->set_value(!sink_->close_requested(label)); });
  return future;
}

void HeadlessBackend::set_focus(std::string label, bool focused) {
  // The record changes before the sink hears of it, so a handler that looks at the window sees the
  // new focus. The inner block frees mutex_ first, so that handler can call operations.
  on_main([this, label, focused] {
    {
      std::lock_guard lock(mutex_);
      if (auto found = windows_.find(label); found != windows_.end()) found->second.focused = focused;
    }
    sink_->focus_changed(label, focused);
  });
}

void HeadlessBackend::click_tray(std::string id, TrayEvent event) {
  // Returns once the sink has handled the click, so a test can check the effects right away.
  on_main([this, id, event] { sink_->tray_event(id, event); });
}

void HeadlessBackend::choose_menu_item(std::string id, std::string item) {
  on_main([this, id, item] { sink_->menu_event(id, item); });
}

// Must not be called from the loop's own thread: it would wait for a task that only that thread
// can run.
void HeadlessBackend::on_main(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  try {
    future.get();
  } catch (const std::future_error&) {
    // The loop ended first; there is no main thread left to act on.
  }
}

std::vector<MessageDialog> HeadlessBackend::wait_dialogs(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Answering a dialog doesn't take it out of dialogs_, so count covers answered ones too. The
  // list can be shorter if the loop ended first.
  changed_.wait(lock, [&] { return stopped_ || dialogs_.size() >= count; });
  return dialogs_;
}

bool HeadlessBackend::answer_dialog(std::optional<std::size_t> chosen) {
  auto answered = std::make_shared<bool>(false);
  on_main([this, chosen, answered] {
    std::function<void(std::optional<std::size_t>)> done;
    {
      // The callback is taken off the queue under the lock but called after it is released, so it
      // may open another dialog, which needs mutex_ again.
      std::lock_guard lock(mutex_);
      // Leaving here keeps answered false, which tells the caller that no dialog was open.
      if (open_dialogs_.empty()) return;
      done = std::move(open_dialogs_.front());
      open_dialogs_.pop_front();
    }
    *answered = true;
    done(chosen);
  });
  return *answered;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::size_t HeadlessBackend::notifications_shown() const {
  // Counts those that keep_records left out of notifications as well.
  std::lock_guard lock(mutex_);
  return notifications_shown_;
}

void HeadlessBackend::keep_records(bool keep) {
  // Affects only what comes later: records already kept stay, and dialogs are stored either way.
  std::lock_guard lock(mutex_);
  keep_records_ = keep;
}

// ---- the loop ----

void HeadlessBackend::run(BackendSink& sink) {
  {
    // Set before ready is called, so on_main_thread already answers true during setup.
    std::lock_guard lock(mutex_);
    main_ = std::this_thread::get_id();
    sink_ = &sink;
  }
  // Called without the lock, since setup may create windows and trays. Tasks posted meanwhile wait
  // in the queue until it returns, and ready_ is set only afterwards, so wait_ready covers the
  // whole setup.
  sink.ready();
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
      // Quitting wins over waiting tasks: the task in progress finishes, the rest are dropped.
      if (quitting_) break;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so a task can post, quit or call operations without blocking on itself.
    next();
  }
  // Declared outside the locked block so that the tasks and promises are destroyed after mutex_ is
  // released. Destroying an unanswered promise makes its future throw broken_promise, which frees
  // a test waiting on invoke.
  std::deque<std::function<void()>> dropped;
  std::map<std::uint64_t, std::promise<Reply>> unanswered;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that empties the queue, so post can't slip in a task that would
    // never run or be dropped.
    stopped_ = true;
    dropped.swap(queue_);
    unanswered.swap(replies_);
    // An empty id matches no running thread, so on_main_thread answers false from here on.
    main_ = {};
  }
  changed_.notify_all();
}

// Only raises a flag, so it can be called from a task or from another thread. Called before run,
// it still lets setup happen, and the loop then ends at once.
void HeadlessBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_all();
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    queue_.push_back(std::move(fn));
  }
  // Wakes all waiters because tests share this condition variable with the loop; a single wakeup
  // could go to a test and leave the task lying.
  changed_.notify_all();
}

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_ == std::this_thread::get_id();
}

// ---- operations ----

Status HeadlessBackend::record(std::string_view operation, std::string line) {
  // Journaling comes first, so a call that then fails, by a planted failure or an unknown label,
  // still leaves its line.
  std::lock_guard lock(mutex_);
  if (keep_records_) journal_.push_back(std::move(line));
  if (auto found = failures_.find(std::string(operation)); found != failures_.end()) {
    // The message is moved out before erase destroys its entry; erasing is what limits the failure
    // to one call.
    std::string message = std::move(found->second);
    failures_.erase(found);
    return fail(std::move(message));
  }
  return {};
}

// Journals, then looks up, so a planted failure is reported ahead of a missing window. The pointer
// outlives the lock: a std::map entry stays in place until it is erased, even as others come and
// go.
Result<HeadlessBackend::WindowState*> HeadlessBackend::find_window(std::string_view operation, std::string_view label,
                                                                   std::string line) {
  if (auto status = record(operation, std::move(line)); !status) return std::unexpected(status.error());
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("no such window: " + std::string(label));
  return &found->second;
}

// Pasted as the whole body of an operation: find the window, lock again, then run body with w as
// the record. A return inside body leaves the operation itself while the lock is still held, so
// body must not call anything that takes mutex_. A comma in body outside parentheses would split
// it into an extra macro argument.
#define HEADLESS_WINDOW_OP(op, line, body)                       \
  auto window = find_window(op, label, line);                   \
  if (!window) return std::unexpected(window.error());          \
  std::lock_guard lock(mutex_);                                 \
  WindowState& w = **window;                                    \
  body

// Builds the record from the config without showing anything. An existing window with the same
// label is replaced.
Status HeadlessBackend::create_window(const WindowConfig& config, const PageSetup& page) {
  if (auto status = record("create_window", "create_window " + config.label); !status) return status;
  std::lock_guard lock(mutex_);
  WindowState state;
  state.config = config;
  state.url = config.url;
  state.visible = config.visible;
  // A window created hidden never starts focused, even if the config asks for focus.
  state.focused = config.visible && config.focus;
  state.decorations = config.decorations;
  state.resizable = config.resizable;
  state.skip_taskbar = config.skip_taskbar;
  state.size = Size{static_cast<int>(config.width), static_cast<int>(config.height)};
  state.min_size = config.min_size;
  state.max_size = config.max_size;
  state.init_script = page.init_script;
  state.user_agent = page.user_agent;
  // Numbers are not reused: the first window gets 0x10000, the second 0x10001, and one recreated
  // under an old label gets the next.
  state.handle = next_handle_++;
  windows_[config.label] = std::move(state);
  return {};
}

// Destroying an unknown label succeeds, unlike the other window operations, so repeating it does
// no harm.
Status HeadlessBackend::destroy_window(std::string_view label) {
  if (auto status = record("destroy_window", "destroy_window " + std::string(label)); !status) return status;
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
  return {};
}

Status HeadlessBackend::show(std::string_view label) {
  HEADLESS_WINDOW_OP("show", "show " + std::string(label), w.visible = true; return {};)
}
// A hidden window loses focus too, and show doesn't give it back.
Status HeadlessBackend::hide(std::string_view label) {
  HEADLESS_WINDOW_OP("hide", "hide " + std::string(label), w.visible = false; w.focused = false; return {};)
}
// Changes this record only; the sink is told about focus by set_focus.
Status HeadlessBackend::focus(std::string_view label) {
  HEADLESS_WINDOW_OP("focus", "focus " + std::string(label), w.focused = true; return {};)
}
Status HeadlessBackend::minimize(std::string_view label) {
  HEADLESS_WINDOW_OP("minimize", "minimize " + std::string(label), w.minimized = true; return {};)
}
Status HeadlessBackend::unminimize(std::string_view label) {
  HEADLESS_WINDOW_OP("unminimize", "unminimize " + std::string(label), w.minimized = false; return {};)
}
// Flags are journaled as words, for example set_skip_taskbar main true.
Status HeadlessBackend::set_skip_taskbar(std::string_view label, bool skip) {
  HEADLESS_WINDOW_OP("set_skip_taskbar", fmt::format("set_skip_taskbar {} {}", label, skip), w.skip_taskbar = skip;
                     return {};)
}
Status HeadlessBackend::set_decorations(std::string_view label, bool decorations) {
  HEADLESS_WINDOW_OP("set_decorations", fmt::format("set_decorations {} {}", label, decorations),
                     w.decorations = decorations;
                     return {};)
}
Status HeadlessBackend::set_resizable(std::string_view label, bool resizable) {
  HEADLESS_WINDOW_OP("set_resizable", fmt::format("set_resizable {} {}", label, resizable), w.resizable = resizable;
                     return {};)
}
// Stored as given; min_size and max_size are recorded but not applied here.
Status HeadlessBackend::set_size(std::string_view label, Size size) {
  HEADLESS_WINDOW_OP("set_size", fmt::format("set_size {} {}", label, size_text(size)), w.size = size; return {};)
}
Status HeadlessBackend::set_min_size(std::string_view label, std::optional<Size> size) {
  HEADLESS_WINDOW_OP("set_min_size", fmt::format("set_min_size {} {}", label, size_text(size)), w.min_size = size;
                     return {};)
}
Status HeadlessBackend::set_max_size(std::string_view label, std::optional<Size> size) {
  HEADLESS_WINDOW_OP("set_max_size", fmt::format("set_max_size {} {}", label, size_text(size)), w.max_size = size;
                     return {};)
}
Status HeadlessBackend::set_position(std::string_view label, Position position) {
  HEADLESS_WINDOW_OP("set_position", fmt::format("set_position {} {},{}", label, position.x, position.y),
                     w.position = position;
                     return {};)
}
// Centres on the primary monitor: an 800x600 window on 1920x1080 at the origin lands at 560,240.
// Without a primary monitor the position stays as it was and the call still succeeds.
Status HeadlessBackend::center(std::string_view label) {
  auto window = find_window("center", label, "center " + std::string(label));
  if (!window) return std::unexpected(window.error());
  std::lock_guard lock(mutex_);
  WindowState& w = **window;
  for (const Monitor& m : monitors_) {
    if (!m.primary) continue;
    // The monitor's own origin is added, so this also holds for a primary that isn't at 0,0. A
    // window wider than the monitor starts left of it: 2000 on 1920 gives -40.
    w.position.x = m.area.position.x + (m.area.size.width - w.size.width) / 2;
    w.position.y = m.area.position.y + (m.area.size.height - w.size.height) / 2;
  }
  return {};
}
Status HeadlessBackend::set_always_on_top(std::string_view label, bool on_top) {
  HEADLESS_WINDOW_OP("set_always_on_top", fmt::format("set_always_on_top {} {}", label, on_top),
                     w.always_on_top = on_top;
                     return {};)
}
// The journal shows two hex digits per channel with alpha last: 255, 128, 0, 255 becomes
// #ff8000ff.
Status HeadlessBackend::set_background_color(std::string_view label, Rgba colour) {
  HEADLESS_WINDOW_OP("set_background_color",
                     fmt::format("set_background_color {} #{:02x}{:02x}{:02x}{:02x}", label, colour.red, colour.green,
                                 colour.blue, colour.alpha),
                     w.background = colour;
                     return {};)
}
// The script is stored and never run; a test reads it from the window's scripts.
Status HeadlessBackend::eval(std::string_view label, std::string_view script) {
  HEADLESS_WINDOW_OP("eval", fmt::format("eval {} {}", label, script), w.scripts.emplace_back(script); return {};)
}
// Changes nothing, but still journals and fails for an unknown window. The cast to void keeps the
// compiler quiet about the unused w.
Status HeadlessBackend::start_dragging(std::string_view label) {
  HEADLESS_WINDOW_OP("start_dragging", "start_dragging " + std::string(label), (void)w; return {};)
}
// Sets the url without asking the sink; navigate_page is the route that asks for permission.
Status HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  HEADLESS_WINDOW_OP("navigate", fmt::format("navigate {} {}", label, url), w.url = std::string(url); return {};)
}
// Queries go through record as well, so they appear in the journal and fail_next can make them
// fail.
Result<bool> HeadlessBackend::is_visible(std::string_view label) {
  HEADLESS_WINDOW_OP("is_visible", "is_visible " + std::string(label), return w.visible;)
}
Result<bool> HeadlessBackend::is_minimized(std::string_view label) {
  HEADLESS_WINDOW_OP("is_minimized", "is_minimized " + std::string(label), return w.minimized;)
}
Result<bool> HeadlessBackend::is_maximized(std::string_view label) {
  HEADLESS_WINDOW_OP("is_maximized", "is_maximized " + std::string(label), return w.maximized;)
}
// The same size that set_size stores; no frame is added.
Result<Size> HeadlessBackend::outer_size(std::string_view label) {
  HEADLESS_WINDOW_OP("outer_size", "outer_size " + std::string(label), return w.size;)
}
Result<Position> HeadlessBackend::outer_position(std::string_view label) {
  HEADLESS_WINDOW_OP("outer_position", "outer_position " + std::string(label), return w.position;)
}
Result<double> HeadlessBackend::scale_factor(std::string_view label) {
  HEADLESS_WINDOW_OP("scale_factor", "scale_factor " + std::string(label), return w.scale;)
}

// Just a counter value that tells windows apart; it must not be handed to the system as a real
// window.
Result<std::uintptr_t> HeadlessBackend::native_handle(std::string_view label) {
  HEADLESS_WINDOW_OP("native_handle", "native_handle " + std::string(label), return w.handle;)
}

Result<bool> HeadlessBackend::is_decorated(std::string_view label) {
  HEADLESS_WINDOW_OP("is_decorated", "is_decorated " + std::string(label), return w.decorations;)
}
Result<bool> HeadlessBackend::is_fullscreen(std::string_view label) {
  HEADLESS_WINDOW_OP("is_fullscreen", "is_fullscreen " + std::string(label), return w.fullscreen;)
}
// Only the flag changes; size and position keep their earlier values.
Status HeadlessBackend::set_maximized(std::string_view label, bool maximized) {
  HEADLESS_WINDOW_OP("set_maximized", fmt::format("set_maximized {} {}", label, maximized), w.maximized = maximized;
                     return {};)
}
Status HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  HEADLESS_WINDOW_OP("set_fullscreen", fmt::format("set_fullscreen {} {}", label, fullscreen),
                     w.fullscreen = fullscreen;
                     return {};)
}

#undef HEADLESS_WINDOW_OP

// Carries events and invoke replies to the page. It bypasses record, so it isn't journaled and
// fail_next can't touch it.
Status HeadlessBackend::deliver(std::string_view label, const PageDelivery& delivery) {
  std::optional<std::promise<Reply>> reply;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail("no such window: " + std::string(label));
    if (delivery.kind == PageDelivery::Kind::Event) {
      if (keep_records_) events_[std::string(label)].push_back(delivery);
    } else if (auto found = replies_.find(delivery.id); found != replies_.end()) {
      // Taking the promise out of the map means each id is answered once at most; a reply with an
      // unknown id is ignored and still succeeds.
      reply.emplace(std::move(found->second));
      replies_.erase(found);
    }
  }
  changed_.notify_all();
  // Fulfilled after the lock is released, so a test it wakes can call straight back in.
  if (reply) reply->set_value(Reply{delivery.ok, delivery.payload});
  return {};
}

Status HeadlessBackend::create_tray(const TraySpec& spec) {
  if (auto status = record("create_tray", "create_tray " + spec.id); !status) return status;
  std::lock_guard lock(mutex_);
  // Reusing an id starts afresh: the tray is visible again and back at its default place.
  trays_[spec.id] = TrayState{spec};
  return {};
}

// An unknown id succeeds here, while the setters below fail for one.
Status HeadlessBackend::remove_tray(std::string_view id) {
  if (auto status = record("remove_tray", "remove_tray " + std::string(id)); !status) return status;
  std::lock_guard lock(mutex_);
  if (auto found = trays_.find(id); found != trays_.end()) trays_.erase(found);
  return {};
}

Status HeadlessBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  if (auto status = record("set_tray_tooltip", fmt::format("set_tray_tooltip {} {}", id, tooltip)); !status) {
    return status;
  }
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return fail("no such tray: " + std::string(id));
  found->second.spec.tooltip = std::string(tooltip);
  return {};
}

// The journal line carries only the id; a test checks the menu itself through tray.
Status HeadlessBackend::set_tray_menu(std::string_view id, const Menu& menu) {
  if (auto status = record("set_tray_menu", "set_tray_menu " + std::string(id)); !status) return status;
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return fail("no such tray: " + std::string(id));
  found->second.spec.menu = menu;
  return {};
}

// Journals just the dimensions, such as 32x32, not the pixels; the whole image goes into the
// tray's spec.
Status HeadlessBackend::set_tray_icon(std::string_view id, const Image& icon) {
  if (auto status = record("set_tray_icon", fmt::format("set_tray_icon {} {}x{}", id, icon.width, icon.height));
      !status) {
    return status;
  }
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return fail("no such tray: " + std::string(id));
  found->second.spec.icon = icon;
  return {};
}

// Hiding leaves the rect alone, so tray_rect keeps reporting the same place.
Status HeadlessBackend::set_tray_visible(std::string_view id, bool visible) {
  if (auto status = record("set_tray_visible", fmt::format("set_tray_visible {} {}", id, visible)); !status) {
    return status;
  }
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return fail("no such tray: " + std::string(id));
  found->second.visible = visible;
  return {};
}

// Two kinds of absence: an error means a planted failure or unknown tray, while a success holding
// nothing means the tray has no place on screen.
Result<std::optional<Rect>> HeadlessBackend::tray_rect(std::string_view id) {
  if (auto status = record("tray_rect", "tray_rect " + std::string(id)); !status) return std::unexpected(status.error());
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return fail("no such tray: " + std::string(id));
  return found->second.rect;
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  if (auto status = record("monitors", "monitors"); !status) return std::unexpected(status.error());
  std::lock_guard lock(mutex_);
  return monitors_;
}

// Returns at once; answer_dialog calls done later, on the loop. If a planted failure strikes, done
// is not stored and so never called.
Status HeadlessBackend::show_message_dialog(const MessageDialog& dialog,
                                            std::function<void(std::optional<std::size_t>)> done) {
  if (auto status = record("show_message_dialog", "show_message_dialog " + dialog.title); !status) return status;
  {
    // Both lists grow under one lock, so a test woken by wait_dialogs always finds the callback
    // queued too.
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    open_dialogs_.push_back(std::move(done));
  }
  changed_.notify_all();
  return {};
}

Status HeadlessBackend::show_notification(const Notification& notification) {
  if (auto status = record("show_notification", "show_notification " + notification.title); !status) return status;
  std::lock_guard lock(mutex_);
  // A planted failure has returned by now, so only notifications that succeeded are counted.
  ++notifications_shown_;
  if (keep_records_) notifications_.push_back(notification);
  return {};
}

}  // namespace halvane::webshell
