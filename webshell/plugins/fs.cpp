/*
 * Serves the page's file requests in two stages: `resolve` turns the arguments into a confined
 * path or a refusal, and `run` then acts on that path. Reading by lines spans several calls: the
 * first loads the whole file and hands out an id, and the later ones use the id to step through
 * the stored text. The table of these texts is shared between calls, so one mutex guards it
 * together with the id counter.
 */
#include "webshell/plugins/fs.hpp"

#include <fstream>
#include <map>
#include <mutex>

#include "base/fs.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::fs_plugin {

namespace {

namespace stdfs = std::filesystem;

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope& scope, InvokeResponder responder) override {
    plugins::Args args(request, operation);
    // This operation carries an id instead of a path, so it skips `resolve`; the path was checked
    // when the id was handed out.
    if (operation == "read_text_file_lines_next") {
      auto rid = args.number("rid");
      if (!rid) return responder.reject(rid.error().to_string()), true;
      responder.resolve(next_line(*rid));
      return true;
    }
    static const std::vector<std::string_view> kOperations = {
        "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"};
    // A foreign name returns false with the responder untouched, before any argument is looked at.
    if (std::find(kOperations.begin(), kOperations.end(), operation) == kOperations.end()) return false;
    auto path = resolve(app, args, scope);
    if (!path) return responder.reject(path.error().to_string()), true;
    auto reply = run(operation, *path, args);
    reply ? responder.resolve(std::move(*reply)) : responder.reject(reply.error().to_string());
    return true;
  }

 private:
  Result<stdfs::path> resolve(const AppHandle& app, const plugins::Args& args,
                              const ResolvedScope& scope) const {
    auto text = args.text("path");
    if (!text) return std::unexpected(text.error());
    stdfs::path path(*text);
    const Json& options = args.at("options");
    const Json base = options.is_object() && options.contains("baseDir") ? options["baseDir"] : Json();
    if (!base.is_null()) {
      std::optional<stdfs::path> dir;
      if (base == "AppData") dir = app.app_data_dir();
      if (base == "AppConfig") dir = app.app_config_dir();
      if (base == "AppLocalData") dir = app.app_local_data_dir();
      if (base == "AppCache") dir = app.app_cache_dir();
      if (!dir) return fail("unknown base directory: " + json::dump_compact(base));
      // Joining an absolute path would discard the base: "/data" / "/etc/x" is "/etc/x".
      if (path.is_absolute()) return fail("path not allowed: " + path.string());
      path = *dir / path;
    }
    std::vector<stdfs::path> roots = {app.app_data_dir(), app.app_config_dir(), app.app_local_data_dir(),
                                      app.app_cache_dir()};
    for (const auto& allowed : scope.lists.allow) roots.emplace_back(allowed);
    auto confined = plugins::confine(path, roots);
    if (!confined) return confined;
    // The deny list is matched against the confined path, not the page's spelling of it, and it
    // wins over the allowed roots.
    for (const auto& denied : scope.lists.deny) {
      if (plugins::path_pattern_match(app, denied, *confined)) return fail("path not allowed: " + path.string());
    }
    return confined;
  }

  // Expects a path that `resolve` has passed and an operation from kOperations. The last branch
  // has no test of its own, so a name added to that list without a branch here would be opened as
  // a line reader.
  Result<Json> run(std::string_view operation, const stdfs::path& path, const plugins::Args& args) {
    std::error_code error;
    if (operation == "exists") return Json(stdfs::exists(path, error));
    if (operation == "mkdir") {
      const Json& options = args.at("options");
      bool recursive = options.is_object() && options.value("recursive", false);
      if (recursive) {
        stdfs::create_directories(path, error);
      } else {
        stdfs::create_directory(path, error);
      }
      if (error) return fail("failed to create directory " + path.string(), error.message());
      return Json();
    }
    if (operation == "read_dir") {
      Json entries = Json::array();
      // A failed step sets `error` and ends the loop, and the check below then drops the partial
      // list.
      for (stdfs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        entries.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory()},
                           {"isFile", it->is_regular_file()},
                           {"isSymlink", it->is_symlink()}});
      }
      if (error) return fail("failed to read directory " + path.string(), error.message());
      return entries;
    }
    auto bytes = fs::read_file_no_follow(path);
    if (!bytes) return fail("failed to open file " + path.string(), bytes.error());
    if (operation == "read_file") {
      Json numbers = Json::array();
      for (unsigned char c : *bytes) numbers.push_back(c);
      return numbers;
    }
    if (operation == "read_text_file") return Json(json::replace_invalid_utf8(*bytes));
    std::lock_guard lock(mutex_);
    std::uint64_t rid = next_rid_++;
    lines_[rid] = Lines{std::move(*bytes), 0};
    return Json(rid);
  }

  // Steps through the stored text. With "one\r\ntwo\n" the first call finds the break at 4, cuts
  // "one\r" down to "one" and moves on to 5; the second returns "two" and moves to 9, the text's
  // size, so the third reports the end. An unknown id also reads as the end.
  Json next_line(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto found = lines_.find(rid);
    if (found == lines_.end() || found->second.at >= found->second.text.size()) {
      if (found != lines_.end()) lines_.erase(found);
      return Json{{"line", nullptr}, {"done", true}};
    }
    Lines& lines = found->second;
    auto end = lines.text.find('\n', lines.at);
    if (end == std::string::npos) end = lines.text.size();
    std::string line = lines.text.substr(lines.at, end - lines.at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without a final line break this lands one past the size, which is why the end test uses >=.
    lines.at = end + 1;
    return Json{{"line", json::replace_invalid_utf8(line)}, {"done", false}};
  }

  struct Lines {
    std::string text;
    std::size_t at = 0;
  };
  std::mutex mutex_;
  std::map<std::uint64_t, Lines> lines_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace halvane::webshell::fs_plugin
