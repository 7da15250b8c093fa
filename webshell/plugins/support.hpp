#pragma once
// What the plugins share: their arguments, work off the main thread, and finding a plugin of
// the application by type.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/app.hpp"
#include "webshell/core.hpp"

namespace halvane::webshell::plugins {

// The named arguments of one call: the JSON object of its body (raw bytes count as no arguments).
// Errors read "invalid args `<key>` for command `<operation>`: <problem>".
class Args {
 public:
  Args(const InvokeRequest& request, std::string_view operation);

  const Json& all() const { return body_; }
  // The member, or null when it is missing.
  const Json& at(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key, std::optional<bool> fallback = std::nullopt) const;
  Result<std::uint64_t> number(std::string_view key) const;

 private:
  Error invalid(std::string_view key, std::string_view problem) const;
  Json body_;
  std::string operation_;
};

// Runs `work` on the runtime's blocking pool; the main thread goes on at once.
void run_blocking(const AppHandle& app, std::function<void()> work);

// The application's plugin of type T, if it has one.
template <class T>
T* find_plugin(const AppHandle& app) {
  for (auto& plugin : app.core()->plugins) {
    if (auto* found = dynamic_cast<T*>(plugin.get())) return found;
  }
  return nullptr;
}

// The canonical form of `path` (links resolved as far as it exists, "." and ".." folded) when it
// lies inside one of `roots`; an error naming the path otherwise.
Result<std::filesystem::path> confine(const std::filesystem::path& path,
                                      const std::vector<std::filesystem::path>& roots);

// Whether `path` (canonical) is, or lies inside, a path that `pattern` names. A pattern is an
// absolute path, or starts with "$APPDATA", "$APPCONFIG", "$APPLOCALDATA" or "$APPCACHE" for that
// folder of the application; "*" in it matches any run of characters. Letters compare without
// case, as the Windows file system does.
bool path_pattern_match(const AppHandle& app, std::string_view pattern, const std::filesystem::path& path);

}  // namespace halvane::webshell::plugins
