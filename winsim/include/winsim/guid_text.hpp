#pragma once
// GUIDs in their registry text form, "{0A1B2C3D-...}".

#include <optional>
#include <string>
#include <string_view>

#include "guiddef.h"

namespace winsim {

std::string format_guid(const GUID& guid);  // upper-case hex digits, with braces
std::optional<GUID> parse_guid(std::string_view text);

}  // namespace winsim
