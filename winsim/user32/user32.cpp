// "user32.dll" of the stand-in: the one entry point the program looks up by name at run time,
// SetWindowCompositionAttribute, whose accent-policy writes are kept in the state folder.

#include <cstring>

#include "windows.h"
#include "winsim/faults.hpp"
#include "winsim/window_attributes.hpp"

namespace {

// The record SetWindowCompositionAttribute takes, and the accent policy (attribute 19) it points
// to for the acrylic and blur effects.
struct WindowCompositionAttribData {
  DWORD attrib;
  PVOID data;
  SIZE_T size;
};
struct AccentPolicy {
  DWORD accent_state;
  DWORD accent_flags;
  DWORD gradient_color;
  DWORD animation_id;
};
static_assert(sizeof(WindowCompositionAttribData) == 24 && sizeof(AccentPolicy) == 16);

constexpr DWORD kAccentPolicy = 19;

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL WINAPI SetWindowCompositionAttribute(
    HWND hwnd, WindowCompositionAttribData* data) {
  if (const auto fault = winsim::injected_fault("SetWindowCompositionAttribute")) {
    SetLastError(*fault);
    return FALSE;
  }
  if (hwnd == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->attrib != kAccentPolicy || data->data == nullptr || data->size != sizeof(AccentPolicy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  AccentPolicy accent{};
  std::memcpy(&accent, data->data, sizeof accent);
  winsim::Json write = {{"function", "SetWindowCompositionAttribute"},
                        {"attribute", data->attrib},
                        {"accent",
                         {{"state", accent.accent_state},
                          {"flags", accent.accent_flags},
                          {"gradient_color", accent.gradient_color},
                          {"animation_id", accent.animation_id}}}};
  if (!winsim::record_window_write(reinterpret_cast<std::uintptr_t>(hwnd), std::move(write))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
