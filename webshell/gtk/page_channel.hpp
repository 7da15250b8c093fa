#pragma once
// The page channel: how the bridge of a page and the program's loop reach each other. The program
// and its web processes share this header; the web process's half is a module of its own
// (`page_channel_module.cpp`), which WebKit loads into every web process of the program from the
// folder `kModuleFolder` beside the program's executable.
//
// - At each web process's start the program hands the module its app origins (`kOriginsType`).
// - In the top frame of a page of one of those origins, and nowhere else, the module puts a relay
//   into a script world of its own (`kBridgeWorld`, which page scripts and frames never see). The
//   relay takes the bridge's "__webshell_post" DOM events whose detail is text and sends each text
//   to the program as the message `kPostMessage` (`kPostType`). A text over the bound of
//   page_message.hpp stays in the web process: the call it names is rejected in the page.
// - The program answers a page's call with `kReplyMessage` (`kReplyType`: the call's id, whether it
//   resolved, the value as JSON) and sends events as `kEventMessage` (`kEventType`: the name, the
//   payload as JSON). The module hands them to the bridge's `__WEBSHELL_IPC__.reply` and `.event`
//   in the page's own world. While no page of an app origin shows, they are dropped.
//
// Both directions travel as WebKit user messages (GVariant), so neither the program nor the page
// compiles a script per message, and the program's process keeps no script value of them.

#include <string>
#include <string_view>

namespace halvane::webshell {

namespace page_channel {
inline constexpr const char* kModuleFolder = "page-channel";
inline constexpr const char* kModuleFile = "libwebshell_page_channel.so";
inline constexpr const char* kBridgeWorld = "webshell-bridge";
inline constexpr const char* kOriginsType = "as";
inline constexpr const char* kPostMessage = "webshell-post";
inline constexpr const char* kPostType = "s";
inline constexpr const char* kReplyMessage = "webshell-reply";
inline constexpr const char* kReplyType = "(tbs)";
inline constexpr const char* kEventMessage = "webshell-event";
inline constexpr const char* kEventType = "(ss)";
}  // namespace page_channel

// The origin ("scheme://host:port", no user information) of a URL; empty when it has none
// (about:blank, data:...).
inline std::string url_origin(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return "";
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information is no part of an origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, separator + 3)) + std::string(authority);
}

}  // namespace halvane::webshell
