#pragma once
// The pinned code-signing certificate of front-end updates (PEM). It is a build setting: the
// program links the release certificate (gui/certificate), the tests a certificate made by the
// test build; only its public key is used.

#include <string_view>

namespace halvane::gui {

std::string_view manifest_signing_certificate();

}  // namespace halvane::gui
