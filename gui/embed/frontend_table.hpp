#pragma once
// The generated half of the embedded front end: the table that halvane_embed_frontend writes from
// the web front end's build output.

#include <string>
#include <vector>

#include "webshell/assets.hpp"

namespace halvane::gui::generated {

// Every file of the build output, keyed "/<path>", each one Brotli stream.
std::vector<webshell::EmbeddedAsset> frontend_entries();
// The "'sha256-<base64>'" hash of each script among them.
std::vector<std::string> frontend_script_hashes();

}  // namespace halvane::gui::generated
