/*
 * Answers a name query the way Windows does, by filling the caller's buffer or telling the size it
 * needs. A null size is refused before an injected fault is looked up, and machine state is read
 * last.
 */
#include "winsim/machine_names.hpp"

#include <cstring>

#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winsim/text.hpp"

namespace winsim {

NameAnswer copy_name(std::string_view call, NameKind kind, WCHAR* buffer, DWORD* size,
                     bool size_counts_nul) {
  if (size == nullptr) return {false, ERROR_INVALID_PARAMETER};
  if (auto fault = injected_fault(call)) return {false, *fault};
  auto info = machine_info();
  if (!info) return {false, info.error().code};
  const std::string& name = kind == NameKind::User       ? info->user_name
                            : kind == NameKind::Physical ? info->physical_computer_name
                                                         : info->computer_name;
  const std::u16string text = to_utf16(name);
  // Sizes count UTF-16 units. For "zoë" a short or null buffer sets 4; success sets 4 if
  // size_counts_nul, otherwise 3.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return {false, size_counts_nul ? DWORD{ERROR_INSUFFICIENT_BUFFER} : DWORD{ERROR_MORE_DATA}};
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = u'\0';
  *size = size_counts_nul ? needed : needed - 1;
  return {true, ERROR_SUCCESS};
}

}  // namespace winsim
