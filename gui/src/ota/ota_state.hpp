#pragma once
// Which downloaded front-end version the window is served, if any.

#include <filesystem>
#include <optional>
#include <shared_mutex>

namespace halvane::gui {

class OtaState {
 public:
  explicit OtaState(bool enabled = true) : enabled_(enabled) {}

  std::optional<std::filesystem::path> served_dir() const {
    std::shared_lock lock(mutex_);
    return served_dir_;
  }
  void set_served_dir(std::optional<std::filesystem::path> dir) {
    std::unique_lock lock(mutex_);
    served_dir_ = std::move(dir);
  }
  bool enabled() const { return enabled_; }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::filesystem::path> served_dir_;
  const bool enabled_;
};

}  // namespace halvane::gui
