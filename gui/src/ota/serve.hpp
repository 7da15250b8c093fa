#pragma once
// The custom-scheme server: answers every request of the window for halvane-app://localhost
// from the served front-end version, else the embedded table, else the installation folder.
// Files are read from a folder only when their path, links resolved, stays inside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ota/ota_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kAppOrigin = "halvane-app://localhost";

// Where one request looks for its file.
struct FrontendSources {
  // The verified downloaded version: only the files it names are read from its folder.
  std::optional<ServedFrontend> served;
  const webshell::AssetTable* assets = nullptr;
  std::optional<std::filesystem::path> resource_dir;
  // The application's policy; HTML pages carry it as "content-security-policy" with their nonce
  // and the table's script hashes. Empty: no header.
  std::string content_security_policy;
};

// The answer to one request URI.
webshell::SchemeResponse answer_frontend_request(std::string_view uri, const FrontendSources& sources);

// The scheme responder: reads OtaState's served directory once and answers through `responder`.
void serve_frontend_request(const webshell::AppHandle& app, const webshell::SchemeRequest& request,
                            const webshell::SchemeResponder& responder);

// The request path of a URI: prefix, query and fragment removed, leading "/" dropped ("index.html"
// for the root), percent-decoded once.
std::string request_path(std::string_view uri);
// Whether a request path may be joined to a folder: no ".." component, no root, no drive.
bool is_safe_relative(std::string_view path);
// The media type of a path's extension (case-insensitive); "application/octet-stream" when unknown.
std::string media_type(std::string_view path);
// The extension of a path's last component, if it has one (see the rules in the source).
std::optional<std::string> extension_of(std::string_view path);

}  // namespace halvane::gui
