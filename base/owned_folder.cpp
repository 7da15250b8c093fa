/*
 * Closes a Descriptor's handle when it is destroyed or assigned over, and turns an Opened into the
 * words that follow a path in a message.
 */
#include "base/owned_folder.hpp"

namespace halvane::fs {

Descriptor::~Descriptor() {
  if (valid()) close(handle_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (valid()) close(handle_);
    // Leaves the source at kNoHandle, so its destructor closes nothing.
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

std::string standing_text(const Opened& opened) {
  switch (opened.standing) {
    case Standing::Own:
      return "is this account's own";
    case Standing::Missing:
      return "does not exist";
    case Standing::Link:
      return "is a link";
    case Standing::WrongType:
      return "is not of the expected type";
    case Standing::OtherOwner:
      return "is owned by another account";
    case Standing::OpenToOthers:
      return "is writable by other accounts";
    // Goes on to the return below, the one text that needs the cause.
    case Standing::Unusable:
      break;
  }
  return "cannot be opened: " + opened.cause;
}

}  // namespace halvane::fs
