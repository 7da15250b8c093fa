/*
 * Turns an update endpoint's JSON answer into a release and judges the addresses and versions
 * found in it. parse_release passes the package address through check_package_url before it
 * returns, so a release it hands out has an accepted address. check_signed_version belongs to a
 * later step: it expects a trusted comment whose signature has already been verified, splits it
 * into fields and compares the version found there with the offered one. is_newer compares parsed
 * versions. The functions share no changing state, so they can be called in any order and from
 * several threads.
 */
#include "webshell/plugins/update_release.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <regex>
#include <vector>

#include "base/json.hpp"

namespace halvane::webshell::updater {

namespace {

// As parse_version returns it, `numbers` holds exactly three entries, most significant first, so
// two of them compare number by number.
struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;  // empty: a release
};

// Cuts the text from the outside in: "v2.1.0-beta+b5" loses the "v", then "+b5", then gives "beta"
// to `pre`, and "2.1.0" is left to become {2, 1, 0}.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Goes before the search for "-", because build metadata may hold one: "1.0.0+a-b" is the
  // release 1.0.0 and has no pre-release.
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
    // The whole part must be digits: "1x" stops early, "1..2" has an empty part, and a number
    // beyond 64 bits sets `error`.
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
  // The character before the version must be neither a digit nor a dot, so a match cannot begin
  // inside a longer number. Only the second group is returned, which leaves that character out.
  static const std::regex kVersion("(?:^|[^0-9.])([0-9]+\\.[0-9]+\\.[0-9]+)");
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_search(text.begin(), text.end(), found, kVersion)) return std::nullopt;
  return found[1].str();
}

}  // namespace

Status check_package_url(const std::string& url) {
  if (url.starts_with("https://")) return {};
  for (std::string_view loopback : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!url.starts_with(loopback)) continue;
    const std::string_view rest = std::string_view(url).substr(loopback.size());
    // A user name ("http://localhost:x@host/") would make the host another.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if ((rest.empty() || rest.front() == ':' || rest.front() == '/') &&
        authority.find('@') == std::string_view::npos) {
      return {};
    }
  }
  return fail("the package's address is not https: " + url);
}

Result<Release> parse_release(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail("the update endpoint did not answer a release");
  const json::Value& root = *parsed;
  // A member of another type counts as missing, so a numeric "version" gives the same error as
  // none.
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
  // Address and signature are read from the top level unless a "platforms" object exists. Once it
  // does, it must have an entry for this platform; there is no way back to the top level.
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

namespace {

// `name` points into the comment that was split, so a field must not outlive that text. `value` is
// a copy because later words may be added to it.
struct CommentField {
  std::string_view name;
  std::string value;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether `word` opens a field: a name of letters, digits or "_", then ":".
std::optional<std::size_t> field_name_end(std::string_view word) {
  const auto colon = word.find(':');
  // A word such as ":x" has no name before its colon and so opens no field.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (char c : word.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
  }
  return colon;
}

// The "name:value" fields of a trusted comment, separated by tabs or blanks; a word that opens
// no field continues the value before it (a file name with blanks in it).
std::vector<CommentField> comment_fields(std::string_view comment) {
  // "timestamp:1 file:My Setup 2.0.12.exe" gives two fields, the second with the value "My Setup
  // 2.0.12.exe". A run of blanks inside a value becomes one blank.
  std::vector<CommentField> fields;
  while (!comment.empty()) {
    while (!comment.empty() && is_blank(comment.front())) comment.remove_prefix(1);
    std::size_t end = 0;
    while (end < comment.size() && !is_blank(comment[end])) ++end;
    const std::string_view word = comment.substr(0, end);
    comment.remove_prefix(end);
    // Blanks at the end of the comment leave an empty word, which ends the loop.
    if (word.empty()) break;
    if (const auto colon = field_name_end(word)) {
      fields.push_back({word.substr(0, *colon), std::string(word.substr(*colon + 1))});
    } else if (!fields.empty()) {
      // Words ahead of the first field have no value to join and are dropped.
      fields.back().value += ' ';
      fields.back().value += word;
    }
  }
  return fields;
}

}  // namespace

Status check_signed_version(std::string_view trusted_comment, const std::string& version) {
  auto bare = [](std::string_view text) { return text.starts_with('v') ? text.substr(1) : text; };
  bool named = false;
  std::optional<std::string> file_version;
  for (const CommentField& field : comment_fields(trusted_comment)) {
    if (field.name == "version") {
      named = true;
      // One differing field is enough to refuse, even if another one matches.
      if (bare(field.value) != bare(version)) {
        return fail("the package is signed as version " + field.value + ", not the offered " + version);
      }
    } else if (field.name == "file" && !file_version) {
      file_version = version_in(field.value);
    }
  }
  // A version field takes precedence: once one has matched, a version in the file name is not
  // compared.
  if (named || !file_version) return {};
  if (bare(*file_version) != bare(version)) {
    return fail("the package is signed as version " + *file_version + ", not the offered " + version);
  }
  return {};
}

bool is_newer(const std::string& current, const std::string& offered) {
  auto now = parse_version(current);
  auto next = parse_version(offered);
  if (!now || !next) return false;
  // Numbers decide first, so 2.0.16 is newer than 2.0.9, which a comparison of the strings would
  // get wrong.
  if (next->numbers != now->numbers) return next->numbers > now->numbers;
  // With equal numbers, a running release is already ahead of its own pre-releases.
  if (now->pre.empty()) return false;
  return next->pre.empty() || next->pre > now->pre;
}

}  // namespace halvane::webshell::updater
