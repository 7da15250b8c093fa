/*
 * Builds the list of shell plugins with the program's settings for them, passing the command line
 * to the two that take it, deep_link and single_instance.
 */
#include "lib/plugins.hpp"

#include "config/context.hpp"
#include "lib/second_start.hpp"
#include "webshell/plugins/autostart.hpp"
#include "webshell/plugins/deep_link.hpp"
#include "webshell/plugins/dialog.hpp"
#include "webshell/plugins/fs.hpp"
#include "webshell/plugins/http.hpp"
#include "webshell/plugins/notification.hpp"
#include "webshell/plugins/opener.hpp"
#include "webshell/plugins/single_instance.hpp"
#include "webshell/plugins/store.hpp"
#include "webshell/plugins/updater.hpp"
#include "webshell/plugins/window_state.hpp"

namespace halvane::gui {

std::vector<std::unique_ptr<webshell::Plugin>> app_plugins(const std::vector<std::string>& args) {
  namespace ws = webshell;
  // Filled by push_back because unique_ptr elements can only be moved, which an initializer list
  // does not allow.
  std::vector<std::unique_ptr<ws::Plugin>> plugins;
  // The mask takes all the state flags and clears the one for decorations, so that part is left
  // out of the window state.
  plugins.push_back(ws::window_state::make_plugin(
      {".window-state.json", ws::window_state::kAll & ~ws::window_state::kDecorations}));
  plugins.push_back(ws::dialog::make_plugin());
  plugins.push_back(ws::notification::make_plugin());
  plugins.push_back(ws::fs_plugin::make_plugin());
  plugins.push_back(ws::store::make_plugin({.program_files = program_owned_files()}));
  plugins.push_back(ws::updater::make_plugin());
  plugins.push_back(ws::autostart::make_plugin());
  plugins.push_back(ws::deep_link::make_plugin(args));
  plugins.push_back(ws::http::make_plugin());
  plugins.push_back(ws::opener::make_plugin());
  // The handler is only passed along here, not called.
  plugins.push_back(ws::single_instance::make_plugin({args, handle_second_instance, {}}));
  return plugins;
}

}  // namespace halvane::gui
