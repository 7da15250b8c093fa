#pragma once
// The deep-link plugin ("deep-link"): the URLs of the configured schemes (settings:
// {"desktop": {"schemes": [...]}}) that the program was started with. Operation: "get_current"
// (the URLs, or null when there are none). `register_schemes` makes the program the desktop's
// handler of those schemes, so that opening such a link starts it (or reaches the running one
// through the single-instance plugin).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/plugin.hpp"

namespace halvane::webshell {

class AppHandle;

namespace deep_link {

// `args`: the program's command line, the program path first.
std::unique_ptr<Plugin> make_plugin(std::vector<std::string> args);

// The deep-link URLs among `args` (the program path skipped) for `schemes`, compared without case.
std::vector<std::string> links_in(const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes);

// The URLs the program was started with; none when it was started without one.
std::optional<std::vector<std::string>> current(const AppHandle& app);

// The configured schemes; none without the plugin.
std::vector<std::string> schemes(const AppHandle& app);

// True when `arg` is a URL of one of `schemes` (compared without case).
bool is_link(std::string_view arg, const std::vector<std::string>& schemes);

// Registers the running program as the handler of every configured scheme: the desktop entry
// "<identifier>.desktop" in "$XDG_DATA_HOME/applications" (else "~/.local/share/applications")
// with an "x-scheme-handler/<scheme>" type each and the link as the program's argument, and each
// scheme's default in "mimeapps.list" of "$XDG_CONFIG_HOME" (else "~/.config"), other entries kept.
Status register_schemes(const AppHandle& app);

}  // namespace deep_link
}  // namespace halvane::webshell
