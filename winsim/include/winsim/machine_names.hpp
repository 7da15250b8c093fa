#pragma once
// The copy rules that the computer-name and user-name queries share.

#include <string_view>

#include "minwindef.h"

namespace winsim {

enum class NameKind { Computer, Physical, User };

struct NameAnswer {
  bool ok = false;
  DWORD error = 0;  // the last error to set when not ok
};

// Copies the machine's name of `kind` into `buffer` (*size characters) after counting a call of
// `call` for fault injection. `size_counts_nul`: on success *size counts the NUL too (the
// user-name query) and a short buffer gives ERROR_INSUFFICIENT_BUFFER, else ERROR_MORE_DATA.
NameAnswer copy_name(std::string_view call, NameKind kind, WCHAR* buffer, DWORD* size, bool size_counts_nul);

}  // namespace winsim
