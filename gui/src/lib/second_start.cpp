#include "lib/second_start.hpp"

namespace halvane::gui {

void handle_second_instance(const webshell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string&) {
  if (auto main = app.get_window("main")) {
    (void)main->set_focus();
    (void)main->show();
  }
  if (args.size() >= 2) (void)app.emit("deep-link", webshell::Json(args[1]));
}

}  // namespace halvane::gui
