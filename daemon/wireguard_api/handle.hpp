#pragma once
// The open interface handle, apart from the address types so that code next to
// the Windows network records can use it.

#include <memory>
#include <optional>
#include <string>

struct WIREGUARD_ADAPTER;

namespace halvane::wireguard_api {

struct DriverLibrary;

// One open adapter handle; releasing it closes the handle (WireGuard-NT then
// takes down an adapter that this process created).
class Adapter {
 public:
  Adapter(std::shared_ptr<DriverLibrary> library, WIREGUARD_ADAPTER* handle);
  Adapter(Adapter&& other) noexcept;
  Adapter& operator=(Adapter&& other) noexcept;
  ~Adapter();

  DriverLibrary& library() const { return *library_; }
  WIREGUARD_ADAPTER* handle() const { return handle_; }

 private:
  std::shared_ptr<DriverLibrary> library_;
  WIREGUARD_ADAPTER* handle_;
};

// The interface handle the engine keeps: its name and, once opened, the adapter.
struct WGApi {
  std::string name;
  std::optional<Adapter> adapter;
};

}  // namespace halvane::wireguard_api
