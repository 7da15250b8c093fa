#pragma once
// The opener plugin ("opener"): opens URLs with the desktop's default handler ("xdg-open"), only
// for the schemes its scope allows (the configuration's plugin-wide "opener" scope). It also takes
// the links the window does not follow itself: its page script sends a link clicked with target
// "_blank", or with Ctrl or Shift held, here; other navigations away from the app come through the
// framework. Operation: "open_url" {url}.

#include <memory>
#include <string>

#include "webshell/plugin.hpp"

namespace halvane::webshell {

class AppHandle;

namespace opener {

struct Options {
  std::string program = "xdg-open";  // the desktop's opener, given the URL as its one argument
};

std::unique_ptr<Plugin> make_plugin(Options options = {});

// Opens `url` when the opener scope allows it; waits for the opener program.
Status open_url(const AppHandle& app, const std::string& url);

}  // namespace opener
}  // namespace halvane::webshell
