#pragma once
// Random identifiers from the system's cryptographic generator.

#include <string>

#include "base/error.hpp"

namespace halvane::gui {

// A new random version-4 UUID in its 36-character lower-case hyphenated form; an error only when
// the system's generator fails.
Result<std::string> random_uuid();

}  // namespace halvane::gui
