/*
 * Reads the Windows build number and sets a window's look through its native handle. The caller
 * passes the build in, so the choice of backdrop depends on that argument and not on a query made
 * here. Two system functions are looked up by name in their DLLs at run time, and a lookup that
 * fails ends the step quietly.
 */
#include "lib/window_effects.hpp"

#include <windows.h>

#include <dwmapi.h>
#include <winternl.h>

#include "base/utf16.hpp"

namespace halvane::gui {

namespace {

// Window attributes that not every SDK's headers declare (MinGW-w64's lack them).
constexpr DWORD kUseImmersiveDarkMode = 20;       // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD kWindowCornerPreference = 33;     // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kSystemBackdropType = 38;         // DWMWA_SYSTEMBACKDROP_TYPE
constexpr DWORD kCornerRound = 2;                 // DWMWCP_ROUND
constexpr DWORD kBackdropMainWindow = 2;          // DWMSBT_MAINWINDOW
// The Mica attribute of the builds before the backdrop type, in no SDK's headers.
constexpr DWORD kMicaEffect = 1029;

// Lowest build for each backdrop, tested from the highest down: 22621 gets the backdrop type,
// 22000 the Mica attribute, 19045 the acrylic accent and 17134 none.
constexpr std::uint32_t kBackdropTypeBuild = 22523;
constexpr std::uint32_t kMicaBuild = 22000;
constexpr std::uint32_t kAccentPolicyBuild = 17763;

// user32's SetWindowCompositionAttribute, which no header declares: looked up by name.
struct AccentPolicy {
  // The system function reads this struct and the next one through pointers, so the order and size
  // of their fields must stay as they are.
  DWORD accent_state;
  DWORD accent_flags;
  DWORD gradient_color;
  DWORD animation_id;
};
struct WindowCompositionAttribData {
  DWORD attrib;
  PVOID data;
  SIZE_T size;
};
using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, WindowCompositionAttribData*);

// ntdll's RtlGetVersion, which no user-mode header declares either.
using RtlGetVersionFn = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);

constexpr DWORD kAccentPolicyAttribute = 19;
constexpr DWORD kAccentAcrylicBlurBehind = 4;
// Red 18, green 18, blue 24, alpha 200, red in the lowest byte.
constexpr DWORD kAcrylicTint = 18u | (18u << 8) | (24u << 16) | (200u << 24);

void set_dword(HWND hwnd, DWORD attribute, DWORD value) {
  (void)DwmSetWindowAttribute(hwnd, attribute, &value, sizeof value);
}

void apply_acrylic(HWND hwnd) {
  const utf16::String name = utf16::from_utf8("user32.dll");
  HMODULE user32 = GetModuleHandleW(name.c_str());
  // Loaded only when the process does not have it yet, and not released, so the function pointer
  // stays valid for the call below.
  if (user32 == nullptr) user32 = LoadLibraryW(name.c_str());
  if (user32 == nullptr) return;
  // The step through a plain function pointer type avoids the compiler's warning about casting
  // between unlike function types.
  auto set_attribute = reinterpret_cast<SetWindowCompositionAttributeFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
  if (set_attribute == nullptr) return;
  AccentPolicy accent{kAccentAcrylicBlurBehind, 0, kAcrylicTint, 0};
  WindowCompositionAttribData data{kAccentPolicyAttribute, &accent, sizeof accent};
  (void)set_attribute(hwnd, &data);
}

}  // namespace

std::optional<std::uint32_t> windows_build() {
  const utf16::String name = utf16::from_utf8("ntdll.dll");
  const HMODULE ntdll = GetModuleHandleW(name.c_str());
  if (ntdll == nullptr) return std::nullopt;
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return std::nullopt;
  RTL_OSVERSIONINFOW info{};
  // RtlGetVersion expects the caller to fill in the structure's size before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!NT_SUCCESS(get_version(&info))) return std::nullopt;
  return info.dwBuildNumber;
}

void apply_window_effects(const webshell::Window& window, std::uint32_t build, bool backdrop) {
  auto handle = window.native_handle();
  if (!handle) return;
  HWND hwnd = reinterpret_cast<HWND>(*handle);
  // Comes before the `backdrop` test, so the corners are rounded with or without a backdrop.
  set_dword(hwnd, kWindowCornerPreference, kCornerRound);
  if (!backdrop) return;
  set_dword(hwnd, kUseImmersiveDarkMode, TRUE);
  if (build >= kBackdropTypeBuild) {
    set_dword(hwnd, kSystemBackdropType, kBackdropMainWindow);
  } else if (build >= kMicaBuild) {
    set_dword(hwnd, kMicaEffect, TRUE);
  } else if (build >= kAccentPolicyBuild) {
    apply_acrylic(hwnd);
  }
}

}  // namespace halvane::gui
