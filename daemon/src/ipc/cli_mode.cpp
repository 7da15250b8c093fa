/*
 * Decides which executable a reconnect may run and fills in the remaining settings. The requested
 * name passes through three forms: the text as given, the path it resolves to, and the canonical
 * path with links followed. Each form has its own checks, and the first failure returns a refusal
 * text. Script and tool names are checked both before and after links are followed, since a link
 * can have an acceptable name and lead elsewhere. The canonical path is the one handed on.
 */
#include "ipc/cli_mode.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/paths.hpp"
#include "base/utf8_path.hpp"
#include "base/quote.hpp"

namespace halvane::daemon {
namespace {

// Changes ASCII letters alone, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Splits at both kinds of slash on each platform and drops empty parts: "/opt//a\\b" gives "opt",
// "a" and "b". The loop runs one step past the end to flush the last part. The views point into
// `name`, which must outlive them.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The error-code overload turns a failed lookup into false instead of an exception. Links are
// followed, so a link to a regular file passes.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool is_script(const std::filesystem::path& path) {
  const std::string extension = lower(path.extension().string());
  return extension == ".bat" || extension == ".cmd";
}

// Whether the file name is the product's tool, with or without ".exe".
bool is_product_tool_name(const std::string& file_name, const std::string& tool) {
  const std::string name = lower(file_name);
  const std::string expected = lower(tool);
  return name == expected || name == expected + ".exe";
}

// The file must lie directly in one of the folders: "/p/sub/tool" has the parent "/p/sub", which
// does not equal "/p". Both sides are made canonical first, so a linked folder still matches and a
// linked file counts where its target lies. A folder that cannot be resolved matches nothing.
bool lies_in_a_product_folder(const std::filesystem::path& file, const CliToolFolders& folders) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::canonical(file, error).parent_path();
  if (error) return false;
  return std::any_of(folders.folders.begin(), folders.folders.end(),
                     [&](const std::filesystem::path& folder) {
                       std::error_code folder_error;
                       return std::filesystem::canonical(folder, folder_error) == parent && !folder_error;
                     });
}

std::optional<std::filesystem::path> find_in_folders(const std::string& name, const CliToolFolders& folders) {
  for (const std::filesystem::path& folder : folders.folders) {
    // Both spellings are tried in one folder before the next, so "tool.exe" in the first folder
    // wins over "tool" in the second.
    for (const std::string& candidate : {name, name + ".exe"}) {
      if (is_existing_file(folder / candidate)) return folder / candidate;
    }
  }
  return std::nullopt;
}

// The file name without its last extension; a name whose only dot leads stays whole.
std::string stem_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::filesystem::path> program_files_folder(const char* variable, const std::string& product) {
  const char* value = std::getenv(variable);
  // An unset variable or one that is not valid UTF-8 gives no folder, which merely shortens the
  // search list.
  if (value == nullptr || !paths::is_valid_utf8(value)) return std::nullopt;
  return utf8_path(value) / utf8_path(product);
}

}  // namespace

CliToolFolders cli_tool_folders(const Branding& branding) {
  CliToolFolders result{{paths::executable_dir()}};
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    if (auto folder = program_files_folder(variable, branding.brand_display_name))
      result.folders.push_back(*folder);
  }
  return result;
}

std::expected<CliReconnectConfig, std::string> build_cli_reconnect_config(
    const proto::CliModeConfig& cli_mode, const Branding& branding, const CliToolFolders& folders) {
  const std::string& name = cli_mode.executable.empty() ? branding.cli_executable : cli_mode.executable;
  if (name.empty()) return std::unexpected("executable path is empty");

  const std::vector<std::string_view> parts = components(name);
  // "./tool" is refused as relative to the working folder, whereas "/./tool" starts with a slash
  // and passes. Whole components are compared, so a name such as "..tool" is not taken for a step
  // upwards.
  const bool leading_dot = !name.empty() && !parts.empty() && parts.front() == "." && name.front() == '.';
  if (leading_dot || std::ranges::find(parts, "..") != parts.end()) {
    return std::unexpected(
        fmt::format("executable path {} contains path traversal component", quote_text(name)));
  }
  // Inner "." components are dropped; the root stays as given ("/", or on Windows a drive such as
  // "C:\\" or a share), so an absolute name stays absolute.
  const std::filesystem::path as_given = utf8_path(name);
  std::filesystem::path given = as_given.root_path();
  for (const std::filesystem::path& part : as_given.relative_path()) {
    if (!part.empty() && part != ".") given /= part;
  }

  // Stays empty for a bare name, which is how the later steps know that a folder lookup is still
  // due.
  std::filesystem::path resolved;
  if (given.is_absolute()) {
    if (!is_existing_file(given)) {
      return std::unexpected(
          fmt::format("executable {} is not a regular file or does not exist", quote_text(name)));
    }
    resolved = given;
  } else if (name.find_first_of("/\\") != std::string::npos) {
    return std::unexpected(
        fmt::format("executable {} must be an absolute path or a bare binary name", quote_text(name)));
  }
  // This comes before the tool name check so that "tool.bat" gets the refusal that names scripts.
  if (is_script(given)) {
    return std::unexpected(fmt::format(
        "executable {} is a script; only the product's command-line tool may run", quote_text(name)));
  }
  if (!is_product_tool_name(given.filename().string(), branding.cli_executable) ||
      (!resolved.empty() && !lies_in_a_product_folder(resolved, folders))) {
    return std::unexpected(fmt::format("executable {} is not the product's command-line tool {}",
                                       quote_text(name), quote_text(branding.cli_executable)));
  }
  if (resolved.empty()) {
    auto found = find_in_folders(name, folders);
    if (!found) {
      return std::unexpected(
          fmt::format("executable {} not found in the daemon's or the product's folder", quote_text(name)));
    }
    resolved = *found;
  }

  // The prefix may stand anywhere in the stem, in either case: "Pro" accepts "my-pro.exe". An
  // empty prefix turns this check off.
  if (!branding.brand_prefix.empty() &&
      lower(stem_of(resolved)).find(lower(branding.brand_prefix)) == std::string::npos) {
    return std::unexpected(
        fmt::format("executable {} does not match brand prefix {} — only brand CLI binaries are allowed",
                    quote_text(name), quote_text(branding.brand_prefix)));
  }

  // What runs is the file a link leads to, so that file must pass the same checks.
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(resolved, error);
  if (error) {
    return std::unexpected(
        fmt::format("executable {} is not a regular file or does not exist", quote_text(name)));
  }
  if (is_script(canonical)) {
    return std::unexpected(fmt::format(
        "executable {} is a script; only the product's command-line tool may run", quote_text(name)));
  }
  // For a bare name this is the first check of the real folder: the lookup may have found a link
  // that leads out of it.
  if (!is_product_tool_name(canonical.filename().string(), branding.cli_executable) ||
      !lies_in_a_product_folder(canonical, folders)) {
    return std::unexpected(fmt::format("executable {} is not the product's command-line tool {}",
                                       quote_text(name), quote_text(branding.cli_executable)));
  }
  // Zero counts as unset for the cooldown and the retries, so they become 30 seconds and 3; a
  // request cannot ask for zero of either. An empty argument list becomes "connect".
  return CliReconnectConfig{
      .executable = canonical,
      .args = cli_mode.args.empty() ? std::vector<std::string>{"connect"} : cli_mode.args,
      .cooldown = std::chrono::seconds(cli_mode.cooldown_seconds != 0 ? cli_mode.cooldown_seconds : 30),
      .timeout = std::chrono::seconds(120),
      .max_retries = cli_mode.max_retries != 0 ? cli_mode.max_retries : 3,
      .enabled = cli_mode.enabled,
  };
}

}  // namespace halvane::daemon
