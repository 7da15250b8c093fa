#pragma once
// Folders and files that only this process's account may change: opened one
// component at a time by descriptor, never through a link, and checked for
// their owner and their write permissions. On Windows the account is the
// administrators and SYSTEM; here it is the process's effective user.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fs.hpp"

namespace halvane::fs {

// An open descriptor, closed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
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
// `name` in one step (or moved there when the name is free). The descriptor
// returned is always that of the folder made and checked, never of whatever
// the name leads to later. Each time another account takes or frees the name
// between a look and the move, the move is tried again; after 8 tries the
// error is "it kept being replaced by another account". One take-back runs at
// a time in a process.
Result<TakenFolder> take_folder_at(const Descriptor& parent, const std::string& name, unsigned mode);

// Reads the whole of an open file.
Result<std::string> read_all(const Descriptor& file);

// Writes `bytes` to a new temporary file in `folder` (created exclusively) and
// renames it over `name`, as `write_file_atomic` does by path.
Status write_file_atomic_at(const Descriptor& folder, const std::string& name, std::string_view bytes,
                            unsigned mode, Durability durability);

}  // namespace halvane::fs
