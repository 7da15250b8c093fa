// ole32 of the stand-in: GUIDs from text, and the task allocator's release.

#include <cstdlib>

#include "objbase.h"
#include "winsim/guid_text.hpp"
#include "winsim/text.hpp"

extern "C" HRESULT WINAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  const auto guid = winsim::parse_guid(winsim::to_utf8(lpsz));
  if (!guid) return CO_E_CLASSSTRING;
  *pclsid = *guid;
  return S_OK;
}

// The stand-ins allocate what they hand to the caller with malloc.
extern "C" void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }
