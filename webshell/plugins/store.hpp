#pragma once
// The settings-store plugin ("store"): JSON files of key/value pairs. One store object per file
// for the whole process, shared by the program and the page. Each change starts an auto-save
// that writes the whole file after a quiet period; `save` writes at once. Every open store is
// saved when the application exits. Files are written through a temporary file and a rename,
// owner-only (0600); a file that cannot be read as a JSON object is renamed "<name>.bak" with a
// warning and the store starts empty. Each set and delete emits "store://change" {path,
// resourceId, key, value, exists}.
//
// The page names a store by a path inside the application data folder; its operations take the
// id that "load" or "get_store" gave: "set", "get" ([value, exists]), "has", "delete", "clear",
// "reset", "keys", "values", "entries", "length", "reload", "save". The program's own stores
// (`Options::program_files`) are out of the page's reach: it can neither open them nor use them
// by id, and their changes emit no event.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/clock.hpp"
#include "webshell/plugin.hpp"

namespace halvane::webshell {

class AppHandle;
namespace detail {
class Core;
}

namespace store {

class Store : public std::enable_shared_from_this<Store> {
 public:
  // `program_own`: out of the page's reach, so its changes are announced to nobody.
  Store(std::filesystem::path path, std::chrono::milliseconds auto_save, std::uint64_t resource_id,
        std::weak_ptr<detail::Core> core, async::Clock& clock, asio::any_io_executor executor,
        bool program_own = false);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t resource_id() const { return resource_id_; }
  bool program_own() const { return program_own_; }

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  // True when the key was present.
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;
  // Writes the whole map now and cancels a pending auto-save.
  Status save();
  // Reads the file again; a missing or damaged file leaves the store empty (a damaged one is
  // first kept as "<name>.bak").
  void reload();

 private:
  void changed(const std::string& key, const std::optional<Json>& value);

  const std::filesystem::path path_;
  const std::chrono::milliseconds auto_save_;
  const std::uint64_t resource_id_;
  const bool program_own_;
  std::weak_ptr<detail::Core> core_;
  async::Clock& clock_;
  asio::any_io_executor executor_;
  std::mutex save_mutex_;  // held across one whole save, taken before `mutex_`
  mutable std::mutex mutex_;
  Json map_ = Json::object();
  std::uint64_t generation_ = 0;  // of the changes; an auto-save writes only if none came after it
};

struct Options {
  async::Clock* clock = nullptr;                  // the auto-save's clock; null: the system clock
  std::optional<asio::any_io_executor> executor;  // where auto-saves wait; none: the runtime's
  // The program's own store files, as patterns of `plugins::path_pattern_match` (e.g.
  // "$APPDATA/settings.json"): the page may not reach them.
  std::vector<std::string> program_files;
};

class StorePlugin : public Plugin {
 public:
  explicit StorePlugin(Options options) : options_(std::move(options)) {}
  std::string name() const override { return "store"; }
  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope& scope, InvokeResponder responder) override;
  void exiting(const AppHandle& app) override;
  // Saves every open store now; a failure is logged as "failed to save store <path> with error
  // <error>".
  void save_all();

  // The store of `path` (a relative path lies in the application data folder): the open one, or a
  // new one loaded from the file.
  Result<std::shared_ptr<Store>> open(const AppHandle& app, const std::filesystem::path& path,
                                      std::chrono::milliseconds auto_save);

 private:
  std::shared_ptr<Store> by_id(std::uint64_t id);
  // Whether the store file at `path` is one of the program's own.
  bool program_own(const AppHandle& app, const std::filesystem::path& path) const;

  Options options_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
  std::uint64_t next_id_ = 1;
};

std::unique_ptr<Plugin> make_plugin(Options options = {});

// Saves every open store of the application's store plugin now (as its exit does).
void save_open_stores(const AppHandle& app);

// The shared store of `path` through the application's store plugin.
Result<std::shared_ptr<Store>> open_store(
    const AppHandle& app, const std::filesystem::path& path,
    std::chrono::milliseconds auto_save = std::chrono::milliseconds(100));

}  // namespace store
}  // namespace halvane::webshell
