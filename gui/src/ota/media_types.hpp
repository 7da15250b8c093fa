#pragma once
// Media types by file extension: the rows the web front end meets, on top of Debian's table of
// registered types ("media-types", /etc/mime.types, compiled in at build time).

#include <optional>
#include <string_view>

namespace halvane::gui {

// The media type of an extension (matched without regard to ASCII case), if either table has it.
std::optional<std::string_view> media_type_of_extension(std::string_view extension);

}  // namespace halvane::gui
