#pragma once
// The bound on one message of a page's bridge to the program, shared by the program and the web
// process's half of the GTK page channel (which refuses a larger message before it crosses to the
// program), and the rejection that answers such a message's call.
//
// The bound, 4 MiB, leaves room many times over for the largest messages the front end sends: the
// provider's server list for the tray (tens of kB), an OpenVPN configuration with its inline keys
// (about 10 kB), a settings save, or a fetch whose body travels as a list of numbers, about four
// characters a byte (the API's JSON posts, under 1 kB). A page can no longer make the program copy
// and parse a text of any length.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::webshell::page_message {

inline constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

// The id of the call that a message names first, as the bridge writes every call
// ({"id":<n>,"cmd":...}); nothing when the text does not start so.
inline std::optional<std::uint64_t> leading_call_id(std::string_view text) {
  constexpr std::string_view kStart = R"({"id":)";
  if (!text.starts_with(kStart)) return std::nullopt;
  text.remove_prefix(kStart.size());
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data() + text.size() || (*end != ',' && *end != '}'))
    return std::nullopt;
  return id;
}

// The rejection of a call whose message holds `size` bytes, more than the bound.
inline std::string too_large(std::size_t size) {
  return "The message to the program is too large: " + std::to_string(size) + " bytes, more than the " +
         std::to_string(kMaxBytes) + " bytes a message may hold";
}

}  // namespace halvane::webshell::page_message
