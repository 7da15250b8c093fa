/*
 * Turns the start at log-on on and off by writing or removing one desktop entry, and reports
 * whether that file exists. Page calls arrive in the plugin's invoke, which uses the same free
 * functions as native code; these look the plugin up in the application to get its options and the
 * entry's path. No enabled flag is kept in memory: the file is the state, and each query looks at
 * the disk.
 */
#include "webshell/plugins/autostart.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::autostart {

namespace {

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(Options options) : options_(std::move(options)) {}
  std::string name() const override { return "autostart"; }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest&, const ResolvedScope&,
              InvokeResponder responder) override {
    if (operation == "is_enabled") {
      auto enabled = is_enabled(app);
      enabled ? responder.resolve(Json(*enabled)) : responder.reject(enabled.error().to_string());
      return true;
    }
    // Other names are turned away first, so below this line anything but "enable" is "disable".
    if (operation != "enable" && operation != "disable") return false;
    auto status = operation == "enable" ? enable(app) : disable(app);
    status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
    return true;
  }

  Result<std::filesystem::path> entry(const AppHandle& app) const {
    std::filesystem::path config;
    // An empty or relative value counts as unset and falls through to the home folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
      config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
      config = std::filesystem::path(home) / ".config";
    } else {
      return fail("Failed to find the user's configuration folder");
    }
    std::string name = options_.name.empty() ? app.context().product_name : options_.name;
    std::string file;
    // A '/' would lead into another folder and a NUL would cut the name short, so "A/B" gives
    // "A_B.desktop".
    for (char c : name) file += c == '/' || c == '\0' ? '_' : c;
    if (file.empty() || file == "." || file == "..") return fail("The autostart entry has no usable name");
    return config / "autostart" / (file + ".desktop");
  }

  Options options_;
};

}  // namespace

// Two passes, in this order: a$b becomes "a\$b" with its quotes, and then "a\\$b", because the
// reader undoes the doubling first.
std::string quote_exec_argument(std::string_view argument) {
  // An empty argument has to be quoted, or it would vanish from the command line.
  bool plain = !argument.empty();
  for (char c : argument) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos) plain = false;
  }
  // The quoting rule of the Exec key: inside double quotes, '"', '`', '$' and '\\' take a backslash.
  std::string quoted;
  for (char c : argument) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (!plain) quoted = "\"" + quoted + "\"";
  // Then the string rule of every value, which readers undo first: each backslash is doubled.
  // A literal '%' is "%%".
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::unique_ptr<Plugin> make_plugin(Options options) {
  return std::make_unique<AutostartPlugin>(std::move(options));
}

namespace {
// The shared first step of the three functions below, which need the plugin registered even when
// called natively.
Result<std::pair<AutostartPlugin*, std::filesystem::path>> locate(const AppHandle& app) {
  auto* plugin = plugins::find_plugin<AutostartPlugin>(app);
  if (!plugin) return fail("The autostart plugin is not registered");
  auto path = plugin->entry(app);
  if (!path) return std::unexpected(path.error());
  return std::pair{plugin, *path};
}
}  // namespace

Result<bool> is_enabled(const AppHandle& app) {
  auto found = locate(app);
  if (!found) return std::unexpected(found.error());
  std::error_code error;
  bool exists = std::filesystem::is_regular_file(found->second, error);
  // A missing file means "not enabled", so that error code must not become a failure.
  if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
  return exists;
}

Status enable(const AppHandle& app) {
  auto found = locate(app);
  if (!found) return std::unexpected(found.error());
  std::string exec = quote_exec_argument(paths::current_executable().string());
  for (const auto& arg : found->first->options_.args) exec += " " + quote_exec_argument(arg);
  std::string name = app.context().product_name;
  // A line break would end the Name line and let the rest pass as further keys.
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Quoting leaves line breaks in place. Replacing one would change the path or an argument, so
  // the entry is refused instead.
  if (exec.find_first_of("\n\r") != std::string::npos)
    return fail("The program's path cannot stand in an autostart entry");
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + exec +
                     "\nStartupNotify=false\nTerminal=false\n";
  std::error_code error;
  std::filesystem::create_directories(found->second.parent_path(), error);
  if (error) return fail("Failed to create " + found->second.parent_path().string(), error.message());
  return fs::write_file_atomic(found->second, text, 0644);
}

Status disable(const AppHandle& app) {
  auto found = locate(app);
  if (!found) return std::unexpected(found.error());
  std::error_code error;
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  std::filesystem::remove(found->second, error);
  if (error) return fail("Failed to remove " + found->second.string(), error.message());
  return {};
}

}  // namespace halvane::webshell::autostart
