/*
 * Picks the links of the configured schemes out of the command line, and makes the program the
 * desktop's default handler of those schemes. Initialization gathers the schemes and then filters
 * the arguments once; the page operation and the native query answer from that stored result.
 * Registration takes the same schemes, checks them and the identifier before it touches the disk,
 * writes the desktop entry, and then names that entry in mimeapps.list.
 */
#include "webshell/plugins/deep_link.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "webshell/plugins/autostart.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::deep_link {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking each character as unsigned char matters: std::tolower is undefined for negative values,
  // which bytes above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "deep-link"; }

  Status initialize(const AppHandle&, const Json& settings) override {
    // Stays null when the settings hold no scheme list; the plugin then runs without schemes or
    // links instead of stopping the build.
    const Json* schemes = nullptr;
    if (settings.is_object() && settings.contains("desktop") && settings["desktop"].is_object() &&
        settings["desktop"].contains("schemes")) {
      schemes = &settings["desktop"]["schemes"];
    }
    if (schemes && schemes->is_array()) {
      for (const auto& scheme : *schemes) {
        if (scheme.is_string()) schemes_.push_back(scheme);
      }
    }
    // Must come after the loop above, since the arguments are matched against the schemes it
    // gathered.
    links_ = links_in(args_, schemes_);
    return {};
  }

  bool invoke(const AppHandle&, std::string_view operation, const InvokeRequest&, const ResolvedScope&,
              InvokeResponder responder) override {
    if (operation != "get_current") return false;
    responder.resolve(links_.empty() ? Json() : Json(links_));
    return true;
  }

  // Public because the free functions below read both lists through the plugin pointer.
  std::vector<std::string> links_;
  std::vector<std::string> schemes_;

 private:
  std::vector<std::string> args_;
};

// A scheme as URLs name it: a letter, then letters, digits, "+", "-" and ".".
bool valid_scheme(std::string_view scheme) {
  // Schemes end up in "key=value" lines and in a list separated by ';', so this check also keeps
  // '=', ';' and line breaks out of those files.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// The folder an XDG variable names when it is absolute, else `fallback` under the home folder.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return std::filesystem::path(home) / fallback;
  return fail(std::string("Failed to find the folder of ") + variable);
}

// Reads `path`; empty when there is no such file.
Result<std::string> read_if_present(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link with a missing target goes on to the read
  // instead of passing for an absent file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::string();
  return fs::read_file_no_follow(path);
}

// `list` (a mimeapps.list) with each of `types` defaulting to `entry` under "[Default Applications]".
std::string with_defaults(const std::string& list, const std::vector<std::string>& types, const std::string& entry) {
  constexpr std::string_view kSection = "[Default Applications]";
  std::vector<std::string> lines;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto section = std::find(lines.begin(), lines.end(), kSection);
  if (section == lines.end()) {
    // A blank line sets the new section apart, unless the list is empty or already ends in one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(kSection);
    // Appending may move the vector's storage and invalidate iterators, so the position is taken
    // anew.
    section = lines.end() - 1;
  }
  // The section reaches to the next line that starts with '[', or to the end of the list.
  auto end = std::find_if(section + 1, lines.end(), [](const std::string& line) { return line.starts_with('['); });
  std::vector<std::string> kept(lines.begin(), section + 1);
  for (auto line = section + 1; line != end; ++line) {
    // The '=' belongs to the prefix, so replacing the type for "hvpn" leaves a line for "hvpn2"
    // alone.
    bool replaced = std::any_of(types.begin(), types.end(), [&](const std::string& type) { return line->starts_with(type + "="); });
    if (!replaced) kept.push_back(*line);
  }
  while (kept.size() > 1 && kept.back().empty()) kept.pop_back();
  // Trailing blank lines of the section are gone by now, so the new defaults follow its last entry
  // directly. One blank line is put back before a next section, and registering again therefore
  // gives the same text.
  for (const auto& type : types) kept.push_back(type + "=" + entry);
  if (end != lines.end()) kept.emplace_back();
  kept.insert(kept.end(), end, lines.end());
  std::string out;
  for (const auto& line : kept) out += line + "\n";
  return out;
}

}  // namespace

bool is_link(std::string_view arg, const std::vector<std::string>& schemes) {
  // Only the part before the first ':' counts: "halvane:open" is a link without any slashes, while
  // "--tray-mode" has no colon and is none.
  auto colon = arg.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(arg.substr(0, colon));
  return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& wanted) { return scheme == lower(wanted); });
}

std::vector<std::string> links_in(const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_link(args[i], schemes)) links.push_back(args[i]);
  }
  return links;
}

std::unique_ptr<Plugin> make_plugin(std::vector<std::string> args) {
  return std::make_unique<DeepLinkPlugin>(std::move(args));
}

std::optional<std::vector<std::string>> current(const AppHandle& app) {
  auto* plugin = plugins::find_plugin<DeepLinkPlugin>(app);
  if (!plugin || plugin->links_.empty()) return std::nullopt;
  return plugin->links_;
}

std::vector<std::string> schemes(const AppHandle& app) {
  auto* plugin = plugins::find_plugin<DeepLinkPlugin>(app);
  return plugin ? plugin->schemes_ : std::vector<std::string>{};
}

Status register_schemes(const AppHandle& app) {
  std::vector<std::string> types;
  for (const auto& scheme : schemes(app)) {
    // One bad scheme fails the whole registration while nothing has been written yet.
    if (!valid_scheme(scheme)) return fail("The deep-link scheme \"" + scheme + "\" is not a URL scheme");
    // Schemes are compared without case, so "Halvane" is registered as "x-scheme-handler/halvane".
    types.push_back("x-scheme-handler/" + lower(scheme));
  }
  // No schemes, or no plugin, counts as success and writes nothing.
  if (types.empty()) return {};
  const std::string& identifier = app.context().identifier;
  // The identifier becomes a file name and a value in mimeapps.list, so '/', ';' and line breaks
  // must not get through.
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
      })) {
    return fail("The identifier cannot name a desktop entry");
  }
  const std::string entry_name = identifier + ".desktop";
  auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  // Both folders are settled before the first write, so a missing one cannot leave the
  // registration half done.
  auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());

  std::string exec = autostart::quote_exec_argument(paths::current_executable().string());
  std::string name = app.context().product_name;
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (exec.find_first_of("\n\r") != std::string::npos) return fail("The program's path cannot stand in a desktop entry");
  std::string mime_types;
  for (const auto& type : types) mime_types += type + ";";
  // "%u" stands for the link and is added after quoting, which would have turned it into "%%u".
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + exec +
                     " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
  std::filesystem::path applications = *data / "applications";
  std::error_code error;
  std::filesystem::create_directories(applications, error);
  if (error) return fail("Failed to create " + applications.string(), error.message());
  // The entry goes first: if a later step fails, the old defaults remain and none names an entry
  // that does not exist.
  if (auto written = fs::write_file_atomic(applications / entry_name, text, 0644); !written) return written;

  std::filesystem::path list = *config / "mimeapps.list";
  auto current = read_if_present(list);
  // Going on after a failed read would replace the user's list with nothing but the lines added
  // here.
  if (!current) return fail("Failed to read " + list.string(), current.error());
  std::filesystem::create_directories(*config, error);
  if (error) return fail("Failed to create " + config->string(), error.message());
  return fs::write_file_atomic(list, with_defaults(*current, types, entry_name), 0644);
}

}  // namespace halvane::webshell::deep_link
