#include "webshell/acl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace halvane::webshell {

namespace {

// Glob where "**" crosses separators and "*" does not; `separator` 0 means nothing separates.
bool glob(std::string_view p, std::string_view t, char separator) {
  if (p.empty()) return t.empty();
  if (p.starts_with("**")) {
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (glob(p.substr(2), t.substr(i), separator)) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (glob(p.substr(1), t.substr(i), separator)) return true;
      if (i < t.size() && separator != 0 && t[i] == separator) return false;
    }
    return false;
  }
  if (t.empty()) return false;
  if (p[0] == '?' || p[0] == t[0]) return glob(p.substr(1), t.substr(1), separator);
  return false;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

struct ParsedUrl {
  std::string scheme, host, port, path, user;
  bool has_path = false;
};

std::optional<ParsedUrl> parse_url(std::string_view text, bool pattern) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  std::string owned(text);
  if (pattern) {
    // The wildcards are no valid URL characters; stand them in before parsing.
    std::string out;
    for (std::size_t i = 0; i < owned.size(); ++i) {
      if (owned.compare(i, 2, "**") == 0) {
        out += "WSDOUBLESTAR";
        ++i;
      } else if (owned[i] == '*') {
        out += "wsstar";
      } else {
        out += owned[i];
      }
    }
    owned = out;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::string {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
  };
  ParsedUrl parsed;
  parsed.scheme = lower(part(CURLUPART_SCHEME));
  parsed.host = lower(part(CURLUPART_HOST));
  parsed.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.user = part(CURLUPART_USER);
  std::string path = part(CURLUPART_PATH);
  std::string query = part(CURLUPART_QUERY);
  parsed.path = path + (query.empty() ? "" : "?" + query);
  auto scheme_end = text.find("://");
  parsed.has_path = text.find('/', scheme_end + 3) != std::string_view::npos;
  if (pattern) {
    auto restore = [](std::string s) {
      for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"wsdoublestar", "**"},
                              {"WSDOUBLESTAR", "**"}, {"wsstar", "*"}}) {
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
      }
      return s;
    };
    parsed.host = restore(parsed.host);
    parsed.path = restore(parsed.path);
  }
  return parsed;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, 0); }

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  auto pattern_colon = pattern.find(':');
  auto url_colon = url.find(':');
  if (pattern_colon == std::string_view::npos || url_colon == std::string_view::npos) return false;
  if (lower(pattern.substr(0, pattern_colon)) != lower(url.substr(0, url_colon))) return false;
  if (!pattern.substr(pattern_colon).starts_with("://")) {
    return glob(pattern.substr(pattern_colon + 1), url.substr(url_colon + 1), 0);
  }
  auto p = parse_url(pattern, true);
  auto u = parse_url(url, false);
  if (!p || !u || !u->user.empty()) return false;
  if (p->host != "*" && !glob(p->host, u->host, '.')) return false;
  if (p->port != u->port) return false;
  if (!p->has_path) return true;
  return glob(p->path, u->path, '/');
}

bool ResolvedScope::allows_url(std::string_view url) const {
  auto matches = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return url_pattern_match(pattern, url); });
  };
  return matches(lists.allow) && !matches(lists.deny);
}

Result<ResolvedScope> check_plugin_call(const PermissionTables& tables, std::string_view command,
                                        std::string_view window, std::string_view origin,
                                        std::string_view app_origin) {
  auto refused = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  auto fits = [&](const GrantedCommand& entry) {
    bool page_fits = entry.remote_url ? url_pattern_match(*entry.remote_url, origin) : origin == app_origin;
    bool window_fits = std::any_of(entry.windows.begin(), entry.windows.end(),
                                   [&](const std::string& pattern) { return glob_match(pattern, window); });
    return page_fits && window_fits;
  };
  std::string name(command);
  if (auto denied = tables.denied.find(name); denied != tables.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(), fits)) return refused();
  }
  auto granted = tables.granted.find(name);
  if (granted == tables.granted.end()) return refused();
  auto entry = std::find_if(granted->second.begin(), granted->second.end(), fits);
  if (entry == granted->second.end()) return refused();

  ResolvedScope scope;
  if (entry->scope) {
    if (auto found = tables.command_scopes.find(*entry->scope); found != tables.command_scopes.end()) {
      scope.lists = found->second;
    }
  }
  std::string_view rest = command.substr(std::string_view("plugin:").size());
  std::string plugin(rest.substr(0, rest.find('|')));
  if (auto found = tables.plugin_scopes.find(plugin); found != tables.plugin_scopes.end()) {
    scope.lists.allow.insert(scope.lists.allow.end(), found->second.allow.begin(), found->second.allow.end());
    scope.lists.deny.insert(scope.lists.deny.end(), found->second.deny.begin(), found->second.deny.end());
  }
  return scope;
}

}  // namespace halvane::webshell
