#pragma once
// Whether only SYSTEM and the administrators may change a file or folder, as its owner and
// access-control list say. Any account may ask: this reads the security of a path, never a token.

#include <filesystem>

#include "base/error.hpp"

namespace halvane::gui {

enum class PathKind {
  File,    // no one else may write it, change its rights or delete it
  Folder,  // no one else may remove or replace what it holds, change its rights or delete it
};

// Succeeds when the owner of `path` is SYSTEM (S-1-5-18) or the administrators (S-1-5-32-544)
// and every entry of its list that applies to it and allows one of the changes of `kind`
// names one of them. Entries that deny, and entries only inherited by what the folder holds,
// change nothing; an entry of any other type, or no list at all, fails. The error names the path
// and the account that may change it.
Status only_administrators_may_change(const std::filesystem::path& path, PathKind kind);

}  // namespace halvane::gui
