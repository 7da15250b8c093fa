#pragma once
// Permission tables: which core and plugin operations ("plugin:<plugin>|<operation>") a page may
// call, from which windows, from which pages, and with which URL scopes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::webshell {

struct GrantedCommand {
  std::optional<std::uint64_t> scope;  // command scope number
  std::vector<std::string> windows;    // glob patterns of window labels
  std::vector<std::string> webviews;   // glob patterns of web-view labels
  // Empty: local pages only (the application's own origin); otherwise a remote URL pattern.
  std::optional<std::string> remote_url;
};

// Each allow or deny value is a URL pattern (the "url" member of the scope objects).
struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionTables {
  std::map<std::string, std::vector<GrantedCommand>> granted;
  std::map<std::string, std::vector<GrantedCommand>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> plugin_scopes;
};

// The scope that a granted call runs with: its command scope followed by its plugin's scope.
struct ResolvedScope {
  ScopeLists lists;
  // A URL is inside when some allow pattern matches and no deny pattern does.
  bool allows_url(std::string_view url) const;
};

// Decides one "plugin:" call from window `window` on a page of `origin` (`app_origin` is the
// application's own). The error is "Command <name> not allowed by ACL".
Result<ResolvedScope> check_plugin_call(const PermissionTables& tables, std::string_view command,
                                        std::string_view window, std::string_view origin,
                                        std::string_view app_origin);

// Glob over labels: "*" matches any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` matches a URL pattern. Hierarchical patterns ("https://*/**",
// "http://127.0.0.1:33820/**") compare the parsed URL: scheme, host ("*" any host), port (absent:
// the scheme's default), and path with query ("/**" any; absent: any). Others ("mailto:*")
// compare the scheme and glob the rest. User info in the URL never matches a pattern's host.
bool url_pattern_match(std::string_view pattern, std::string_view url);

}  // namespace halvane::webshell
