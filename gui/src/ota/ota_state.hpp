#pragma once
// Which downloaded front-end version the window is served, if any, and the lock that keeps
// downloads, switches and rollbacks one at a time.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

namespace halvane::gui {

// A verified front-end version: its folder and the relative paths its signed manifest names
// (the index page among them). Only those files are served from the folder.
struct ServedFrontend {
  std::filesystem::path dir;
  std::set<std::string, std::less<>> files;
};

class OtaState {
 public:
  explicit OtaState(bool enabled = true) : enabled_(enabled) {}

  std::optional<ServedFrontend> served() const {
    std::shared_lock lock(mutex_);
    return served_;
  }
  std::optional<std::filesystem::path> served_dir() const {
    std::shared_lock lock(mutex_);
    if (!served_) return std::nullopt;
    return served_->dir;
  }
  void set_served(std::optional<ServedFrontend> served) {
    std::unique_lock lock(mutex_);
    served_ = std::move(served);
  }
  bool enabled() const { return enabled_; }

  // Held for the whole of a download or a rollback (blocking code only, never across a wait of
  // the runtime).
  std::mutex& operation_lock() { return operation_; }
  // The cancel flag of the download that holds the operation lock; a rollback raises it first,
  // so it does not wait for the download's transfers.
  std::shared_ptr<std::atomic<bool>> begin_download() {
    std::lock_guard lock(cancel_mutex_);
    download_cancel_ = std::make_shared<std::atomic<bool>>(false);
    return download_cancel_;
  }
  void cancel_download() {
    std::lock_guard lock(cancel_mutex_);
    if (download_cancel_) download_cancel_->store(true);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<ServedFrontend> served_;
  const bool enabled_;
  std::mutex operation_;
  std::mutex cancel_mutex_;
  std::shared_ptr<std::atomic<bool>> download_cancel_;
};

}  // namespace halvane::gui
