#include "webshell/plugins/support.hpp"

#include <asio/post.hpp>

namespace halvane::webshell::plugins {

Args::Args(const InvokeRequest& request, std::string_view operation) : operation_(operation) {
  const Json* body = std::get_if<Json>(&request.body);
  body_ = body && body->is_object() ? *body : Json::object();
}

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
    if (!relative.empty() && *relative.begin() != "..") return resolved;
  }
  return fail("path not allowed: " + path.string());
}

}  // namespace halvane::webshell::plugins
