// The GUI program Halvane: the application on GTK + WebKitGTK with the embedded front end.

#include <cstdio>
#include <string>
#include <vector>

#include "embed/embedded_frontend.hpp"
#include "lib/run_app.hpp"
#include "webshell/gtk/gtk_backend.hpp"

namespace {

// Only the test build (Halvane-test) lets a WebDriver drive its window; the shipped program opens
// no inspector to anyone, whatever it is started with.
bool drivable(const std::vector<std::string>& args) {
#ifdef HALVANE_DRIVABLE_BUILD
  return halvane::webshell::automation_requested(args);
#else
  (void)args;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto backend = halvane::webshell::GtkBackend::create({.automation = drivable(args)});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().to_string().c_str());
    return 1;
  }
  return halvane::gui::run_app(args, std::move(*backend), halvane::gui::embedded_frontend());
}
