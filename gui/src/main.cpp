// The GUI program Halvane: the application on GTK + WebKitGTK with the embedded front end.

#include <cstdio>
#include <string>
#include <vector>

#include "embed/embedded_frontend.hpp"
#include "lib/run_app.hpp"
#include "webshell/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto backend = halvane::webshell::GtkBackend::create(
      {.automation = halvane::webshell::automation_requested(args)});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().to_string().c_str());
    return 1;
  }
  return halvane::gui::run_app(args, std::move(*backend), halvane::gui::embedded_frontend());
}
