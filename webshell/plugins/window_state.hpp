#pragma once
// The window-state plugin ("window-state"): saves each window's placement to a file in the
// application cache folder and restores it when the window is created; saves all windows when the
// application exits.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "webshell/plugin.hpp"
#include "webshell/types.hpp"

namespace halvane::webshell {

class AppHandle;

namespace window_state {

// Which parts of a window's state are saved and restored.
enum Flags : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAll = 63,
};

struct Options {
  std::string filename = ".window-state.json";
  unsigned flags = kAll;  // what is restored on creation and saved at exit
};

struct WindowRecord {
  Size size;
  Position position;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(Options options) : options_(std::move(options)) {}

  std::string name() const override { return "window-state"; }
  Status initialize(const AppHandle& app, const Json& settings) override;
  void window_created(const AppHandle& app, const std::string& label) override;
  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope& scope, InvokeResponder responder) override;
  void exiting(const AppHandle& app) override;

  // Records the state of every open window with `flags` and writes the file. Any thread.
  Status save(const AppHandle& app, unsigned flags);
  // Applies the saved state of one window with `flags`. Any thread.
  Status restore(const AppHandle& app, const std::string& label, unsigned flags);

 private:
  std::filesystem::path file(const AppHandle& app) const;

  Options options_;
  std::mutex mutex_;
  std::map<std::string, WindowRecord> saved_;
};

std::unique_ptr<Plugin> make_plugin(Options options = {});

// Saves the state of every window through the application's window-state plugin.
Status save_window_state(const AppHandle& app, unsigned flags);

}  // namespace window_state
}  // namespace halvane::webshell
