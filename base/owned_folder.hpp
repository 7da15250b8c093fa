#pragma once
// Folders and files that only this process's account may change: opened one
// component at a time relative to the open folder above, never through a link
// (on Windows, never through a reparse point), and checked for their owner and
// their write permissions. On Windows the account is the administrators,
// SYSTEM and the user the process runs as: what is created here is owned by
// the administrators with a protected DACL that gives SYSTEM and the
// administrators full control and anyone else at most reading, as far as
// `mode` lets others read. Here it is the process's effective user and `mode`
// itself.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fs.hpp"

namespace halvane::fs {

// The system's handle of an open file or folder: a descriptor here, a HANDLE
// on Windows.
#if defined(_WIN32)
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// An open file or folder, closed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(NativeHandle handle) : handle_(handle) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool valid() const { return handle_ != kNoHandle; }
  NativeHandle get() const { return handle_; }
  // Gives the handle up to the caller, who closes it.
  NativeHandle release() { return std::exchange(handle_, kNoHandle); }

 private:
  static void close(NativeHandle handle);

  NativeHandle handle_ = kNoHandle;
};

// What stands at a name, and whether it is this account's alone.
enum class Standing {
  Own,             // a folder (or file) of this account that no other account may write to
  Missing,         // nothing there
  Link,            // a link, which is never followed
  WrongType,       // a file where a folder is expected, or the other way round
  OtherOwner,      // belongs to another account
  OpenToOthers,    // this account's, but other accounts may write to it
  Unusable,        // could not be opened or examined
};

// An entry opened without following a link, with how it stands. `fd` is open
// unless the standing is Missing, Link, WrongType or Unusable; `cause` holds
// the system's text for Unusable.
struct Opened {
  Descriptor fd;
  Standing standing = Standing::Unusable;
  std::string cause;
};

// Opens the folder `path` following links: for the system's own folders (the
// program-data folder), whose owner is not checked. With `create`, the folder
// and its missing ancestors are created first.
Result<Descriptor> open_system_folder(const std::filesystem::path& path, bool create);

// Opens the folder `name` inside the open folder `parent` without following a link.
Opened open_folder_at(const Descriptor& parent, const std::string& name);
// Opens the regular file `name` inside `parent` for reading, without following a link.
Opened open_file_at(const Descriptor& parent, const std::string& name);

// The standing's text for a message after the path: "is a link", "is owned
// by another account", ...; for Unusable the cause.
std::string standing_text(const Opened& opened);

// A folder made this account's own by `take_folder_at`.
struct TakenFolder {
  Descriptor fd;
  // The name beside it to which whatever stood in its place was moved,
  // unread; empty when nothing was in the way.
  std::string moved_aside;
};

// Makes `name` inside `parent` a folder of this account that no other account
// may write to, with exactly `mode`, and opens it. A folder of this account
// stays where it is (its mode set). Anything else at the name (a link, a file,
// another account's folder with whatever it holds) is moved aside unread to
// "<name>.untrusted-<random hex>" beside it: a new folder is made under that
// fresh name with `mode`, so it is this account's and closed from the start,
// checked through its descriptor, and then exchanged with what stands at
// `name` in one step (or moved there when the name is free). Windows has no
// such exchange: there what stands at `name` is opened without following a
// reparse point and moved aside through its own handle, to a name of the
// same form, and the new folder is then moved to the free name. The descriptor
// returned is always that of the folder made and checked, never of whatever
// the name leads to later. Each time another account takes or frees the name
// between a look and the move, the move is tried again; after 8 tries the
// error is "it kept being replaced by another account". One take-back runs at
// a time in a process.
Result<TakenFolder> take_folder_at(const Descriptor& parent, const std::string& name, unsigned mode);

// Removes the file `name` inside `folder` (a link itself, never what it leads
// to); false when there is nothing at the name.
Result<bool> remove_file_at(const Descriptor& folder, const std::string& name);

// Reads the whole of an open file.
Result<std::string> read_all(const Descriptor& file);

// Writes `bytes` to a new temporary file in `folder` (created exclusively) and
// renames it over `name`, as `write_file_atomic` does by path.
Status write_file_atomic_at(const Descriptor& folder, const std::string& name, std::string_view bytes,
                            unsigned mode, Durability durability);

}  // namespace halvane::fs
