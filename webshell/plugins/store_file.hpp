#pragma once
// The settings store's file: one JSON object of keys and values, written with indentation.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/ipc.hpp"

namespace halvane::webshell::store {

// The map a file holds; an error for text that is not one JSON object (the strict reader's
// faults: invalid JSON, repeated keys, trailing text, nesting over its limit).
Result<Json> read_store_text(std::string_view text);

// The file's text for `map`, which read_store_text gives back equal.
std::string write_store_text(const Json& map);

}  // namespace halvane::webshell::store
