#pragma once
// The deep-link plugin ("deep-link"): the URLs of the configured schemes (settings:
// {"desktop": {"schemes": [...]}}) that the program was started with. Operation: "get_current"
// (the URLs, or null when there are none).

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

}  // namespace deep_link
}  // namespace halvane::webshell
