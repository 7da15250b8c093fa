#include "commands/system.hpp"

namespace halvane::gui {

std::string get_app_data_dir(const webshell::AppHandle& app) { return app.app_data_dir().string(); }

}  // namespace halvane::gui
