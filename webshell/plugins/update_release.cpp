#include "webshell/plugins/update_release.hpp"

#include <charconv>
#include <regex>
#include <vector>

#include "base/json.hpp"

namespace halvane::webshell::updater {

namespace {

struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  while (!text.empty()) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
    version.numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (version.numbers.size() != 3) return std::nullopt;
  return version;
}

// The first dotted version of three numbers in `text` ("Halvane_2.1.0_x64-setup.exe" gives
// "2.1.0"); none when it holds none.
std::optional<std::string> version_in(std::string_view text) {
  static const std::regex kVersion("(?:^|[^0-9.])([0-9]+\\.[0-9]+\\.[0-9]+)");
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_search(text.begin(), text.end(), found, kVersion)) return std::nullopt;
  return found[1].str();
}

}  // namespace

Status check_package_url(const std::string& url) {
  if (url.starts_with("https://")) return {};
  for (std::string_view loopback : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (url.starts_with(loopback) && (url.size() == loopback.size() || url[loopback.size()] == ':' ||
                                      url[loopback.size()] == '/')) {
      return {};
    }
  }
  return fail("the package's address is not https: " + url);
}

Result<Release> parse_release(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail("the update endpoint did not answer a release");
  const json::Value& root = *parsed;
  auto text = [](const json::Value& object, const char* key) -> std::optional<std::string> {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  Release release;
  auto version = text(root, "version");
  if (!version) return fail("the release has no version");
  release.version = *version;
  release.notes = text(root, "notes");
  release.date = text(root, "pub_date");
  const json::Value* platform = &root;
  if (auto platforms = root.find("platforms"); platforms != root.end() && platforms->is_object()) {
    std::string name = std::string(kTarget) + "-" + std::string(kArch);
    auto found = platforms->find(name);
    if (found == platforms->end() || !found->is_object())
      return fail("the release has no package for " + name);
    platform = &*found;
  }
  auto url = text(*platform, "url");
  auto signature = text(*platform, "signature");
  if (!url || !signature) return fail("the release names no package or no signature");
  if (auto allowed = check_package_url(*url); !allowed) return std::unexpected(allowed.error());
  release.url = *url;
  release.signature = *signature;
  return release;
}

Status check_signed_version(std::string_view trusted_comment, const std::string& version) {
  std::optional<std::string> signed_version;
  std::optional<std::string> file_version;
  while (!trusted_comment.empty()) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with("version:")) signed_version = std::string(field.substr(8));
    if (field.starts_with("file:")) file_version = version_in(field.substr(5));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  if (!signed_version) signed_version = file_version;
  if (!signed_version) return {};
  auto bare = [](std::string_view text) { return text.starts_with('v') ? text.substr(1) : text; };
  if (bare(*signed_version) != bare(version)) {
    return fail("the package is signed as version " + *signed_version + ", not the offered " + version);
  }
  return {};
}

bool is_newer(const std::string& current, const std::string& offered) {
  auto now = parse_version(current);
  auto next = parse_version(offered);
  if (!now || !next) return false;
  if (next->numbers != now->numbers) return next->numbers > now->numbers;
  if (now->pre.empty()) return false;
  return next->pre.empty() || next->pre > now->pre;
}

}  // namespace halvane::webshell::updater
