#pragma once
// For the command tests: the program's context and dispatcher on the headless backend, with the
// plugins a test names; the test keeps its own sandbox of Windows folders.

#include <memory>
#include <stdexcept>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "testing_support/headless_app.hpp"

namespace halvane::gui {

class CommandApp : public HeadlessApp {
 public:
  explicit CommandApp(std::vector<std::unique_ptr<webshell::Plugin>> plugins,
                      webshell::Context context = build_context(nullptr))
      : HeadlessApp(async::RuntimeOptions{2, 4}) {
    auto launched = launch(
        [&](webshell::Builder& builder) {
          for (auto& plugin : plugins) builder.plugin(std::move(plugin));
        },
        {}, std::move(context));
    if (!launched) throw std::runtime_error(launched.error().to_string());
  }
};

}  // namespace halvane::gui
