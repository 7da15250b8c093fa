// DwmSetWindowAttribute of the stand-in: the write is kept in the state folder for tests to read.

#include <cstring>

#include "dwmapi.h"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/window_attributes.hpp"

extern "C" HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute,
                                                DWORD cbAttribute) {
  // Checked before the arguments, so a fault also hits calls that would be rejected. Win32 error 5
  // becomes 0x80070005.
  if (const auto fault = winsim::injected_fault("DwmSetWindowAttribute")) return HRESULT_FROM_WIN32(*fault);
  if (hwnd == nullptr) return E_HANDLE;
  // The size must be exactly four bytes, as the value is recorded as one DWORD.
  if (pvAttribute == nullptr || cbAttribute != sizeof(DWORD)) return E_INVALIDARG;
  DWORD value = 0;
  // Copying the bytes makes no demand on the pointer's alignment.
  std::memcpy(&value, pvAttribute, sizeof value);
  winsim::Json write = {{"function", "DwmSetWindowAttribute"}, {"attribute", dwAttribute}, {"value", value}};
  if (!winsim::record_window_write(reinterpret_cast<std::uintptr_t>(hwnd), std::move(write))) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  }
  return S_OK;
}
