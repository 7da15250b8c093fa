/*
 * Shared helpers for plugins: reading call arguments with uniform errors, moving work to the
 * blocking pool, and deciding whether a path lies in a folder or matches a pattern. The two path
 * checks differ: `confine` resolves the path it is given, while `path_pattern_match` resolves only
 * the pattern and expects a resolved path from its caller.
 */
#include "webshell/plugins/support.hpp"

#include <asio/post.hpp>

#include "webshell/acl.hpp"

namespace halvane::webshell::plugins {

// A body that is not a JSON object counts as empty, so required arguments are then reported as
// missing.
Args::Args(const InvokeRequest& request, std::string_view operation) : operation_(operation) {
  const Json* body = std::get_if<Json>(&request.body);
  body_ = body && body->is_object() ? *body : Json::object();
}

// The static null lets a missing key return a reference that stays valid. Callers cannot tell a
// missing key from an explicit null here.
const Json& Args::at(std::string_view key) const {
  static const Json kNull;
  auto found = body_.find(key);
  return found == body_.end() ? kNull : *found;
}

Error Args::invalid(std::string_view key, std::string_view problem) const {
  return Error("invalid args `" + std::string(key) + "` for command `" + operation_ +
               "`: " + std::string(problem));
}

Result<std::string> Args::text(std::string_view key) const {
  const Json& value = at(key);
  if (value.is_null())
    return std::unexpected(
        invalid(key, "command " + operation_ + " missing required key " + std::string(key)));
  if (!value.is_string()) return std::unexpected(invalid(key, "expected a string"));
  return value.get<std::string>();
}

// The fallback covers a missing or null value only; a value of the wrong type is still an error.
Result<bool> Args::flag(std::string_view key, std::optional<bool> fallback) const {
  const Json& value = at(key);
  if (value.is_null() && fallback) return *fallback;
  if (value.is_null())
    return std::unexpected(
        invalid(key, "command " + operation_ + " missing required key " + std::string(key)));
  if (!value.is_boolean()) return std::unexpected(invalid(key, "expected a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t> Args::number(std::string_view key) const {
  const Json& value = at(key);
  if (value.is_null())
    return std::unexpected(
        invalid(key, "command " + operation_ + " missing required key " + std::string(key)));
  if (!value.is_number_unsigned()) return std::unexpected(invalid(key, "expected an unsigned integer"));
  return value.get<std::uint64_t>();
}

void run_blocking(const AppHandle& app, std::function<void()> work) {
  asio::post(app.runtime().blocking_pool(), std::move(work));
}

// Returns the resolved path, with links followed in the part that exists, so callers should go on
// with that one.
Result<std::filesystem::path> confine(const std::filesystem::path& path,
                                      const std::vector<std::filesystem::path>& roots) {
  std::error_code error;
  if (!path.is_absolute()) return fail("path not allowed: " + path.string());
  auto resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return fail("path not allowed: " + path.string(), error.message());
  for (const auto& root : roots) {
    auto base = std::filesystem::weakly_canonical(root, error);
    if (error) continue;
    auto relative = resolved.lexically_relative(base);
    // Compares whole components, not text: for root "/data/app", "/data/app2/x" gives "../app2/x"
    // and is refused, while "/data/app/x" gives "x". The root itself gives "." and passes.
    if (!relative.empty() && *relative.begin() != "..") return resolved;
  }
  return fail("path not allowed: " + path.string());
}

namespace {

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, stay as they are.
std::string folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The pattern with its folder variable replaced by that folder (canonical); none for an unknown
// variable.
std::optional<std::string> expand_folder(const AppHandle& app, std::string_view pattern) {
  std::error_code error;
  if (!pattern.starts_with('$')) {
    // A pattern with a wildcard is not a real path, so it is kept as written instead of being
    // resolved.
    if (pattern.find('*') != std::string_view::npos) return std::string(pattern);
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(pattern), error);
    return error ? std::string(pattern) : canonical.generic_string();
  }
  const auto slash = pattern.find('/');
  // Without a slash the whole pattern is the variable name, and the result is the folder itself.
  const std::string_view name = pattern.substr(0, slash);
  std::filesystem::path folder;
  if (name == "$APPDATA") {
    folder = app.app_data_dir();
  } else if (name == "$APPCONFIG") {
    folder = app.app_config_dir();
  } else if (name == "$APPLOCALDATA") {
    folder = app.app_local_data_dir();
  } else if (name == "$APPCACHE") {
    folder = app.app_cache_dir();
  } else {
    return std::nullopt;
  }
  auto canonical = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  return canonical.generic_string() + std::string(slash == std::string_view::npos ? "" : pattern.substr(slash));
}

}  // namespace

bool path_pattern_match(const AppHandle& app, std::string_view pattern, const std::filesystem::path& path) {
  auto expanded = expand_folder(app, pattern);
  if (!expanded) return false;
  const std::string wanted = folded(std::move(*expanded));
  // Tries the path, then each parent, so a pattern that names a folder also covers what lies
  // below: "$APPDATA/own" matches "own/a/b.json" in that folder at the third try.
  for (auto at = path; !at.empty(); at = at.parent_path()) {
    if (glob_match(wanted, folded(at.generic_string()))) return true;
    // The parent of the root is the root again, so without this stop the loop would not end.
    if (at == at.root_path()) break;
  }
  return false;
}

}  // namespace halvane::webshell::plugins
