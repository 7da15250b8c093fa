#pragma once
// The interface library's errors, and how an operation ends abnormally.

#include <expected>
#include <stdexcept>
#include <string>

#include "base/error.hpp"

namespace halvane::wireguard_api {

enum class InterfaceErrorKind {
  KeyDecode,            // "WireGuard key error", caused by the key decoding error
  EmptyInterfaceArray,  // "Empty interface array"
  NonZeroReturnValue,   // "Non-zero return value: {}" (the Windows result code)
  AdapterNotFound,      // "Adapter not found: {}" (the interface name)
  WireguardNt,          // the failed driver or IP Helper call and its system error text
  MissingPeerEndpoint,  // "Missing peer endpoint for peer {}" (the public key in Base64)
  FromUtf16,            // "invalid utf-16: lone surrogate found"
  FromUtf8,             // an adapter's GUID name is not valid UTF-8
  WindowsCore,          // CLSIDFromString refused an adapter's GUID name
};

struct InterfaceError {
  InterfaceErrorKind kind;
  Error error;  // description: the kind's text
};

template <class T>
using InterfaceResult = std::expected<T, InterfaceError>;

inline std::unexpected<InterfaceError> interface_error(InterfaceErrorKind kind, std::string text) {
  return std::unexpected(InterfaceError{kind, Error(std::move(text))});
}

// Thrown when the library cannot work at all: "wireguard.dll" did not load, or
// the secure random source failed. It ends the blocking task that runs the
// operation; the task's awaiter reports it.
class LibraryUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace halvane::wireguard_api
