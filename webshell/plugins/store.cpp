/*
 * Keeps each settings file as one shared in-memory map and writes it back whole. StorePlugin::open
 * finds or loads a Store under the normalized path, and the page reaches the same objects by
 * number through invoke. A change updates the map under its mutex, then goes to `changed`, which
 * tells the page and starts a delayed save. A generation counter decides which delayed save still
 * counts. At exit the plugin saves whatever it has open, without waiting for the delays.
 */
#include "webshell/plugins/store.hpp"

#include <algorithm>

#include "base/async/task.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "webshell/plugins/store_file.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::store {

namespace {
constexpr std::string_view kLog = "webshell::plugins::store";

// The file's map. A missing file is an empty store. A file that cannot be read as one JSON
// object is moved aside to "<name>.bak" first, so the next save never wipes what it held.
Json load_map(const std::filesystem::path& path) {
  // symlink_status does not follow a link, so a link whose target is missing still counts as
  // present and goes through the no-follow read below.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return Json::object();
  std::string fault;
  if (auto text = fs::read_file_no_follow(path); !text) {
    fault = text.error().to_string();
  } else if (auto map = read_store_text(*text); !map) {
    fault = map.error().to_string();
  } else {
    return std::move(*map);
  }
  std::filesystem::path backup = path;
  // Appends to the whole name: "settings.json" becomes "settings.json.bak". The rename replaces an
  // earlier backup of that name.
  backup += ".bak";
  std::filesystem::rename(path, backup, error);
  if (error) {
    log::warn(kLog, "store {} cannot be read ({}) and could not be kept as {}: {}; starting empty", path.string(),
              fault, backup.string(), error.message());
  } else {
    log::warn(kLog, "store {} cannot be read ({}); kept it as {} and starting empty", path.string(), fault,
              backup.string());
  }
  return Json::object();
}
}  // namespace

// The file is read during construction, on the caller's thread. The object must be owned by a
// shared_ptr, since auto-saves reach it through weak_from_this. The core is held weakly so that a
// store kept by a caller does not keep the application alive.
Store::Store(std::filesystem::path path, std::chrono::milliseconds auto_save, std::uint64_t resource_id,
             std::weak_ptr<detail::Core> core, async::Clock& clock, asio::any_io_executor executor,
             bool program_own)
    : path_(std::move(path)),
      auto_save_(auto_save),
      resource_id_(resource_id),
      program_own_(program_own),
      core_(std::move(core)),
      clock_(clock),
      executor_(std::move(executor)) {
  map_ = load_map(path_);
}

// An empty optional means the key is absent; a key stored with a JSON null gives a null value
// instead. The result is a copy, so it stays valid after the lock is released.
std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = map_.find(key);
  if (found == map_.end()) return std::nullopt;
  return *found;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return map_.contains(key);
}

void Store::set(const std::string& key, Json value) {
  {
    // The lock must end before `changed` runs, because that takes `mutex_` again and the mutex is
    // not recursive.
    std::lock_guard lock(mutex_);
    map_[key] = value;
  }
  changed(key, value);
}

// An absent key also goes through `changed`, so it too emits an event with exists false and starts
// the quiet period again; only the return value tells the two apart.
bool Store::remove(const std::string& key) {
  bool present;
  {
    std::lock_guard lock(mutex_);
    present = map_.erase(key) > 0;
  }
  changed(key, std::nullopt);
  return present;
}

// The keys are collected before the map is emptied, because each one is announced separately.
// Clearing three keys emits three events and starts three auto-saves, of which only the last can
// write. An empty store announces nothing and starts no save.
void Store::clear() {
  std::vector<std::string> removed = keys();
  {
    std::lock_guard lock(mutex_);
    map_ = Json::object();
  }
  for (const auto& key : removed) changed(key, std::nullopt);
}

// Follows the map's own iteration order, as `values` and `entries` do, so the three lists line up
// as long as no change comes between the calls.
std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : map_.items()) out.push_back(key);
  return out;
}

std::vector<Json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [key, value] : map_.items()) out.push_back(value);
  return out;
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& [key, value] : map_.items()) out.emplace_back(key, value);
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

Status Store::save() {
  // One save at a time, each writing the map as it is when its turn comes: a save that took its
  // copy earlier can never land after a later one.
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Makes a waiting auto-save obsolete: if the last change made the count 5, this makes it 6,
    // and the task that carries 5 ends without writing.
    ++generation_;
    // The text is made under the lock but written after it, so readers and setters do not wait for
    // the disk.
    text = write_store_text(map_);
  }
  std::error_code error;
  // An existing folder is no error here; the first save of a new application creates it.
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) return fail("failed to create " + path_.parent_path().string(), error.message());
  return fs::write_file_atomic(path_, text, 0600);
}

void Store::reload() {
  // The file is read before the lock is taken, so other threads can use the old map meanwhile.
  // Unsaved changes are then replaced, and no change events are emitted.
  Json map = load_map(path_);
  std::lock_guard lock(mutex_);
  map_ = std::move(map);
}

// Must be called without `mutex_` held. No value means the key was removed, which the event shows
// as a null value with exists false, unlike a stored null with exists true.
void Store::changed(const std::string& key, const std::optional<Json>& value) {
  // Once the application's core is gone there is neither an event nor an auto-save; the change
  // stays in memory only.
  auto core = core_.lock();
  if (!core) return;
  AppHandle app(core);
  if (!program_own_) {
    (void)app.emit("store://change", Json{{"path", path_.string()},
                                          {"resourceId", resource_id_},
                                          {"key", key},
                                          {"value", value.value_or(Json())},
                                          {"exists", value.has_value()}});
  }
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // The task below carries this number. Changes numbered 1 and 2 start two tasks; when the first
    // wakes it finds 2 and ends, and the second writes both changes.
    generation = ++generation_;
  }
  // The lambda captures nothing on purpose: it is destroyed when `changed` returns, while the
  // coroutine lives on. Parameters are copied into the coroutine's frame, so they last.
  auto auto_save = [](std::weak_ptr<Store> weak, std::uint64_t generation) -> asio::awaitable<void> {
    std::chrono::milliseconds delay;
    async::Clock* clock;
    {
      // The strong reference is dropped at the end of this block, so a waiting task does not keep
      // the store alive. The clock is taken out as a pointer and must outlive the wait.
      auto self = weak.lock();
      if (!self) co_return;
      delay = self->auto_save_;
      clock = &self->clock_;
    }
    co_await clock->sleep_for(delay);
    auto self = weak.lock();
    if (!self) co_return;
    {
      std::lock_guard lock(self->mutex_);
      // Another change or a save happened during the wait, so this task has nothing left to do.
      // The lock is released before `save` takes it again.
      if (self->generation_ != generation) co_return;
    }
    if (auto status = self->save(); !status) {
      log::error(kLog, "failed to save store {} with error {}", self->path_.string(),
                 status.error().to_string());
    }
  };
  async::spawn(executor_, auto_save(weak_from_this(), generation), "store auto-save");
}

// Two spellings such as "settings.json" and "./settings.json" normalize to the same map key and
// give the same object. When the store is already open, the `auto_save` passed here is ignored and
// the first opener's delay stays.
Result<std::shared_ptr<Store>> StorePlugin::open(const AppHandle& app, const std::filesystem::path& path,
                                                 std::chrono::milliseconds auto_save) {
  std::filesystem::path full = path.is_absolute() ? path : app.app_data_dir() / path;
  full = full.lexically_normal();
  // Held through loading as well, so two threads opening the same path cannot create two stores
  // for it.
  std::lock_guard lock(mutex_);
  if (auto found = stores_.find(full); found != stores_.end()) return found->second;
  async::Clock& clock = options_.clock ? *options_.clock : async::system_clock();
  // Ids start at 1 and are not reused. Whether the store is the program's own is settled here,
  // once, and kept in the store.
  auto store = std::make_shared<Store>(full, auto_save, next_id_++, app.core(), clock,
                                       options_.executor.value_or(app.runtime().executor()), program_own(app, full));
  stores_.emplace(full, store);
  return store;
}

// Links in the existing part of the path are resolved before matching, so a link that leads to a
// program file is recognized too. If that fails, the path is only normalized as text.
bool StorePlugin::program_own(const AppHandle& app, const std::filesystem::path& path) const {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  if (error) canonical = path.lexically_normal();
  return std::any_of(options_.program_files.begin(), options_.program_files.end(),
                     [&](const std::string& pattern) { return plugins::path_pattern_match(app, pattern, canonical); });
}

// Searches by id in a map ordered by path; null when no open store has the id.
std::shared_ptr<Store> StorePlugin::by_id(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (const auto& [path, store] : stores_) {
    if (store->resource_id() == id) return store;
  }
  return nullptr;
}

// Returns true when the operation was answered, even with a rejection, and false for a name it
// does not know, leaving the responder unused.
bool StorePlugin::invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
                         const ResolvedScope&, InvokeResponder responder) {
  plugins::Args args(request, operation);
  auto reject = [&](const Error& error) {
    responder.reject(error.to_string());
    return true;
  };
  if (operation == "load" || operation == "get_store") {
    auto path = args.text("path");
    if (!path) return reject(path.error());
    // The page's stores live in the application data folder and nowhere else.
    auto inside = plugins::confine(app.app_data_dir() / *path, {app.app_data_dir()});
    // An absolute path is refused even if it lies in the data folder. `confine` resolves links and
    // "..", so neither can lead outside, and the resolved path is what the program's own patterns
    // are tested against.
    if (!inside || std::filesystem::path(*path).is_absolute() || program_own(app, *inside))
      return reject(Error("path not allowed: " + *path));
    // Only looks up an open store and answers null otherwise; it loads nothing. The key must be
    // formed exactly as `open` forms it.
    if (operation == "get_store") {
      std::lock_guard lock(mutex_);
      auto found = stores_.find((app.app_data_dir() / *path).lexically_normal());
      responder.resolve(found == stores_.end() ? Json() : Json(found->second->resource_id()));
      return true;
    }
    std::chrono::milliseconds delay(100);
    // Only an unsigned integer changes the delay. A missing option, false, a negative number or a
    // string leaves 100 ms.
    if (const Json& options = args.at("options");
        options.is_object() && options.contains("autoSave") && options["autoSave"].is_number_unsigned()) {
      delay = std::chrono::milliseconds(options["autoSave"].get<std::uint64_t>());
    }
    auto store = open(app, app.app_data_dir() / *path, delay);
    if (!store) return reject(store.error());
    responder.resolve(Json((*store)->resource_id()));
    return true;
  }
  static const std::vector<std::string_view> kOperations = {"set",     "get",    "has",    "delete",
                                                            "clear",   "reset",  "keys",   "values",
                                                            "entries", "length", "reload", "save"};
  // Checked before "rid" is read, so an unknown operation returns false instead of being rejected
  // for a missing argument.
  if (std::find(kOperations.begin(), kOperations.end(), operation) == kOperations.end()) return false;
  auto rid = args.number("rid");
  if (!rid) return reject(rid.error());
  auto store = by_id(*rid);
  // A program-owned store gets the same answer as an unknown id, so guessing numbers does not
  // reveal it.
  if (!store || store->program_own()) return reject(Error("resource id " + std::to_string(*rid) + " is invalid"));
  auto key = [&]() { return args.text("key"); };
  if (operation == "set" || operation == "get" || operation == "has" || operation == "delete") {
    auto name = key();
    if (!name) return reject(name.error());
    if (operation == "set") {
      // Tests for presence, because `at` returns null for a missing value too, and null is a legal
      // value to store.
      if (!args.all().contains("value"))
        return reject(Error("invalid args `value` for command `set`: missing"));
      store->set(*name, args.at("value"));
      responder.resolve(Json());
    } else if (operation == "get") {
      auto value = store->get(*name);
      // The second element tells a stored null, [null, true], from an absent key, [null, false].
      responder.resolve(Json::array({value.value_or(Json()), value.has_value()}));
    } else if (operation == "has") {
      responder.resolve(Json(store->has(*name)));
    } else {
      responder.resolve(Json(store->remove(*name)));
    }
    return true;
  }
  if (operation == "clear" || operation == "reset") {
    store->clear();
    responder.resolve(Json());
  } else if (operation == "keys") {
    responder.resolve(Json(store->keys()));
  } else if (operation == "values") {
    Json values = Json::array();
    for (auto& value : store->values()) values.push_back(std::move(value));
    responder.resolve(values);
  } else if (operation == "entries") {
    Json entries = Json::array();
    for (auto& [name, value] : store->entries()) entries.push_back(Json::array({name, std::move(value)}));
    responder.resolve(entries);
  } else if (operation == "length") {
    responder.resolve(Json(store->length()));
  } else if (operation == "reload") {
    store->reload();
    responder.resolve(Json());
  } else {
    auto status = store->save();
    status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
  }
  return true;
}

void StorePlugin::exiting(const AppHandle&) { save_all(); }

// Works on a copy of the table, so `mutex_` is not held while files are written, and the shared
// pointers keep the stores alive meanwhile. One failed save does not stop the others.
void StorePlugin::save_all() {
  std::map<std::filesystem::path, std::shared_ptr<Store>> open;
  {
    std::lock_guard lock(mutex_);
    open = stores_;
  }
  for (const auto& [path, store] : open) {
    if (auto status = store->save(); !status) {
      log::error(kLog, "failed to save store {} with error {}", path.string(), status.error().to_string());
    }
  }
}

std::unique_ptr<Plugin> make_plugin(Options options) { return std::make_unique<StorePlugin>(options); }

// Does nothing when the application has no store plugin, while `open_store` reports that as an
// error.
void save_open_stores(const AppHandle& app) {
  if (auto* plugin = plugins::find_plugin<StorePlugin>(app)) plugin->save_all();
}

Result<std::shared_ptr<Store>> open_store(const AppHandle& app, const std::filesystem::path& path,
                                          std::chrono::milliseconds auto_save) {
  auto* plugin = plugins::find_plugin<StorePlugin>(app);
  if (!plugin) return fail("The store plugin is not registered");
  return plugin->open(app, path, auto_save);
}

}  // namespace halvane::webshell::store
