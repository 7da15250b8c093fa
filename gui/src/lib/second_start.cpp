/*
 * Brings "main" back first and only then looks at the arguments, so the window returns even when
 * there is no link to forward.
 */
#include "lib/second_start.hpp"

#include "base/log.hpp"
#include "webshell/plugins/deep_link.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib::second_start";
}

void handle_second_instance(const webshell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string&) {
  if (auto main = app.get_window("main")) {
    (void)main->set_skip_taskbar(false);
    (void)main->unminimize();
    (void)main->set_focus();
    (void)main->show();
  }
  if (args.size() < 2) return;
  // Only args[1] is considered. The warning leaves the argument itself out of the log.
  if (!webshell::deep_link::is_link(args[1], webshell::deep_link::schemes(app))) {
    log::warn(kLog, "Ignored a second start whose argument is no link of the program's schemes");
    return;
  }
  (void)app.emit("deep-link", webshell::Json(args[1]));
}

}  // namespace halvane::gui
