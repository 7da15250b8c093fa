/*
 * Answers window requests with front-end files. serve_frontend_request gathers the sources and
 * answer_frontend_request asks them in turn until one has the file. The URI becomes a relative
 * path in request_path, and is_safe_relative judges that decoded text before a source is asked, so
 * an encoded ".." is seen as "..". A missing source or file is not an error, it passes the request
 * on. What no source holds ends as 404 when the path has an extension, else as the index page, and
 * HTML leaves through page().
 */
#include "ota/serve.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "ota/media_types.hpp"
#include "ota/ota_state.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::gui {

namespace {

constexpr std::string_view kLog = "halvanevpn_lib::ota::server";


// Splits at "/" and "\" alike, on every platform, and keeps empty components: "dir/" gives "dir"
// and "". Even an empty path gives one component, which extension_of relies on when it calls
// back(). The views point into `path`, so its text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // With "<=" a trailing separator still yields its empty last component; for "a/b" `start` goes
  // 0, 2, 4 and the loop ends as 4 exceeds the size 3.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_under(const std::filesystem::path& dir, std::string_view path) {
  // Must come before the join: "/" with an absolute right side would drop `dir` altogether.
  if (!is_safe_relative(path)) return std::nullopt;
  std::error_code error;
  std::filesystem::path file = dir / std::filesystem::path(std::string(path));
  // The overload with an error code returns false for a missing or unreadable entry, where the
  // other one would throw. It follows links, so a link to a file gets as far as the confine check.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // A link inside the folder must not reach a file outside it.
  auto inside = webshell::plugins::confine(file, {dir});
  if (!inside) return std::nullopt;
  // Reads the path that confine returned, not `file`, so the check and the read concern the same
  // path.
  auto bytes = fs::read_file_no_follow(*inside);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The file of the served version, when its manifest names it.
std::optional<std::string> read_served(const std::optional<ServedFrontend>& served, std::string_view path) {
  // The name must match the manifest's text exactly; another spelling of the same file, such as
  // "assets//app.js", counts as not named and falls through to the next source.
  if (!served || !served->files.contains(path)) return std::nullopt;
  return read_under(served->dir, path);
}

webshell::SchemeResponse ok(std::string type, std::string body) {
  return webshell::SchemeResponse{
      200, {{"content-type", std::move(type)}, {"access-control-allow-origin", std::string(kAppOrigin)}}, std::move(body)};
}

// An HTML page goes out with its nonce filled in and the page's Content-Security-Policy.
webshell::SchemeResponse page(std::string type, std::string html, std::string nonce, const FrontendSources& sources) {
  // An empty nonce means that the source filled none in, as for files read from a folder.
  // fill_style_nonce changes `html` in place, so it has to run before `html` is moved into the
  // response.
  if (nonce.empty()) nonce = webshell::fill_style_nonce(html);
  auto response = ok(std::move(type), std::move(html));
  if (!sources.content_security_policy.empty()) {
    static const std::vector<std::string> kNoHashes;
    response.headers.emplace_back(
        "content-security-policy",
        webshell::page_policy(sources.content_security_policy, nonce,
                              sources.assets ? sources.assets->script_hashes() : kNoHashes));
  }
  return response;
}

}  // namespace

std::string request_path(std::string_view uri) {
  std::string_view rest = uri.starts_with(kAppOrigin) ? uri.substr(kAppOrigin.size()) : std::string_view("/");
  // Query and fragment are cut before decoding, so an encoded "?" stays part of the name:
  // "/a%3Fb.png?x=1" becomes "a?b.png".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "index.html";
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // Decoding can bring back a leading "/" ("%2Fetc" becomes "/etc"); is_safe_relative refuses that
  // afterwards.
  std::string path = webshell::percent_decode(rest);
  return path.empty() ? "index.html" : path;
}

bool is_safe_relative(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return false;
  // Refuses "C:\x" and the drive-relative "C:x", and with them any name whose second character is
  // a colon.
  if (path.size() >= 2 && path[1] == ':') return false;
  // File functions that take C strings would end the name at the zero byte and open another file
  // than the one checked.
  if (path.find('\0') != std::string_view::npos) return false;
  auto parts = components(path);
  // Only whole components count: "a..b" passes, while "a/../b" is refused even though it would
  // stay inside the folder.
  return std::none_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; });
}

std::optional<std::string> extension_of(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto last = components(path).back();
  // Without this line the dot at index 1 would give ".." an empty extension instead of none.
  if (last == "..") return std::nullopt;
  auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".hidden" has none, while "a." has an
  // empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

std::string media_type(std::string_view path) {
  auto extension = extension_of(path);
  if (!extension || extension->empty()) return "application/octet-stream";
  return std::string(media_type_of_extension(*extension).value_or("application/octet-stream"));
}

webshell::SchemeResponse answer_frontend_request(std::string_view uri, const FrontendSources& sources) {
  std::string path = request_path(uri);
  // Logged for the index page only, which gives one entry per page load instead of one per file.
  if (path == "index.html") {
    if (sources.served) {
      log::info(kLog, "Serving frontend from OTA directory: {}", sources.served->dir.string());
    } else {
      log::info(kLog, "Serving frontend from embedded assets");
    }
  }
  if (!is_safe_relative(path)) {
    return webshell::SchemeResponse{
        404, {{"content-type", "text/plain"}, {"access-control-allow-origin", std::string(kAppOrigin)}}, "Not Found"};
  }
  std::optional<std::string> body;
  std::string nonce;
  body = read_served(sources.served, path);
  // lookup may also fill in `nonce`, which page() then reuses for the header.
  if (!body && sources.assets) body = sources.assets->lookup(path, false, &nonce);
  if (!body && sources.resource_dir) {
    body = read_under(*sources.resource_dir, path);
    // The second try covers files installed below "_up_": a request for "up.txt" finds
    // "_up_/up.txt".
    if (!body) body = read_under(*sources.resource_dir / "_up_", path);
  }
  if (body) {
    std::string type = media_type(path);
    if (type == "text/html") return page(std::move(type), std::move(*body), std::move(nonce), sources);
    return ok(std::move(type), std::move(*body));
  }
  // A path with an extension asks for a file, so a miss is a 404. One without, such as "settings",
  // is taken as a route inside the front end and gets the index page.
  if (extension_of(path)) {
    return webshell::SchemeResponse{
        404, {{"content-type", "text/plain"}, {"access-control-allow-origin", std::string(kAppOrigin)}}, "Not Found"};
  }
  std::optional<std::string> index;
  index = read_served(sources.served, "index.html");
  if (!index && sources.assets) index = sources.assets->lookup("index.html", false, &nonce);
  // When neither source has an index, the answer is still status 200, with an empty body.
  return page("text/html", index.value_or(""), std::move(nonce), sources);
}

void serve_frontend_request(const webshell::AppHandle& app, const webshell::SchemeRequest& request,
                            const webshell::SchemeResponder& responder) {
  FrontendSources sources;
  // Without an OtaState `served` stays empty, and the asset table is asked first.
  if (auto ota = app.try_state<OtaState>()) sources.served = ota->served();
  // A borrowed pointer: the context's table has to live until the answer is built, which happens
  // within this call.
  sources.assets = app.context().assets.get();
  sources.content_security_policy = app.context().content_security_policy;
  if (auto dir = app.resource_dir()) sources.resource_dir = *dir;
  responder.respond(answer_frontend_request(request.uri, sources));
}

}  // namespace halvane::gui
