/*
 * Opens, takes over, removes and replaces entries by name relative to an open parent folder,
 * judging an entry through its own handle rather than by its path. A caller gets its first parent
 * from open_system_folder and passes it to the functions ending in _at. Opening goes through
 * probe_at, which sorts an entry into a standing. take_folder_at keeps a folder that is already
 * the daemon's, or else builds a new one under a random name, moves aside what is in the way and
 * renames the new one into place. write_file_atomic_at likewise finishes a file under a temporary
 * name before renaming it.
 */
#include "base/owned_folder.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <fmt/format.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/windows_files.hpp"

namespace halvane::fs {
namespace {

// READ_CONTROL is included because the owner and DACL are read through the same handle. Neither
// access set holds DELETE or WRITE_DAC, so code that renames, deletes or re-secures an entry must
// ask for those rights itself.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ACCESS_MASK kFileAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` in `parent` (the entry itself when it is a reparse point) with
// `access` and tells how it stands; the handle stays open whatever the entry
// is, for a caller that moves it aside.
Opened probe_at(const Descriptor& parent, const std::string& name, bool folder, ACCESS_MASK access) {
  Opened opened;
  const DWORD error = open_relative(parent.get(), name, access, FILE_OPEN, 0, nullptr, opened.fd);
  if (error != 0) {
    // Only an absent name counts as Missing, which lets take_folder_at create it. Any other error,
    // such as denied access, becomes Unusable and makes take_folder_at stop.
    opened.standing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Standing::Missing
                                                                                     : Standing::Unusable;
    opened.cause = windows_error_text(error);
    return opened;
  }
  DWORD failed = 0;
  const DWORD attributes = attributes_of(opened.fd.get(), failed);
  if (failed != 0) {
    opened.cause = windows_error_text(failed);
    return opened;
  }
  // This test comes before the type test because a directory link carries both attributes, 0x400 |
  // 0x10 = 0x410. It is therefore a Link whether a folder or a file was asked for.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    opened.standing = Standing::Link;
    return opened;
  }
  if (folder != ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    opened.standing = Standing::WrongType;
    return opened;
  }
  opened.standing = ownership_of(opened.fd.get(), opened.cause);
  return opened;
}

Opened open_at(const Descriptor& parent, const std::string& name, bool folder) {
  Opened opened = probe_at(parent, name, folder, folder ? kFolderAccess : kFileAccess);
  // A handle is kept only for an entry of the right type whose owner could be judged. For a link,
  // a wrong type or an unusable entry the caller gets the standing without a handle to use by
  // mistake.
  if (opened.standing != Standing::Own && opened.standing != Standing::OpenToOthers &&
      opened.standing != Standing::OtherOwner)
    opened.fd = Descriptor();
  return opened;
}

std::string temp_name_for(const std::string& name) {
  std::uint64_t random = 0;
  BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // The number is padded to 16 hex digits: for "record" and 255 the name is
  // ".record.00000000000000ff.tmp".
  return fmt::format(".{}.{:016x}.tmp", name, random);
}

constexpr int kTakeTries = 8;

// Two threads taking back the same name would each move the other's new
// folder aside; in one process they take turns.
std::mutex take_turn;

// A name no other account can guess ahead of time.
Result<std::string> aside_name(const std::string& name) {
  std::uint64_t random = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("no random bytes for a new name");
  return fmt::format("{}.untrusted-{:016x}", name, random);
}

// Creates the folder `name` in `parent` owned by the daemon's account with the
// protected DACL of `mode` from the start; Missing when the name was taken.
Result<Standing> make_own_folder(const Descriptor& parent, const std::string& name,
                                 const OwnedSecurity& security, Descriptor& made) {
  Descriptor created;
  // FILE_CREATE fails on an existing name instead of opening it, so a folder made by someone else
  // is not adopted here. DELETE is needed later, both to rename the folder into place and to
  // remove it when the take is given up.
  const DWORD error = open_relative(parent.get(), name, kFolderAccess | DELETE | WRITE_DAC, FILE_CREATE,
                                    FILE_DIRECTORY_FILE, security.descriptor(), created);
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Standing::Missing;
  if (error != 0) return fail(windows_error_text(error));
  std::string cause;
  // The descriptor handed over at creation is not taken on faith: the owner and DACL are read
  // back, and a folder that did not come out as Own is deleted again.
  const Standing standing = ownership_of(created.get(), cause);
  if (standing != Standing::Own) {
    delete_handle(created.get());
    return fail(fmt::format("the new folder {}", standing_text(Opened{Descriptor(), standing, cause})));
  }
  made = std::move(created);
  return Standing::Own;
}

// The folder open as `folder` opened again with the folder rights and `extra`.
Result<Descriptor> reopen(const Descriptor& folder, ACCESS_MASK extra) {
  // Reopening by handle reaches the same folder even if its name has meanwhile been given to
  // something else. Windows opens directories only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE handle = ReOpenFile(folder.get(), kFolderAccess | extra, kShareAll,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return Descriptor(handle);
}

}  // namespace

void Descriptor::close(NativeHandle handle) { CloseHandle(handle); }

Result<Descriptor> open_system_folder(const std::filesystem::path& path, bool create) {
  // CreateFileW does not accept an empty path, so an empty one is turned into the working
  // directory.
  const std::filesystem::path folder = path.empty() ? std::filesystem::path(".") : path;
  const auto shown = [&] {
    const std::u8string text = folder.u8string();
    return std::string(text.begin(), text.end());
  };
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Failed to create folder {}: {}", shown(), ec.message()));
  }
  // FILE_FLAG_OPEN_REPARSE_POINT is left out here, so a link in this path is followed, unlike in
  // reopen.
  HANDLE handle = CreateFileW(folder.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(fmt::format("Failed to open folder {}: {}", shown(), last_error_text()));
  return Descriptor(handle);
}

Opened open_folder_at(const Descriptor& parent, const std::string& name) {
  return open_at(parent, name, true);
}

Opened open_file_at(const Descriptor& parent, const std::string& name) {
  return open_at(parent, name, false);
}

Result<TakenFolder> take_folder_at(const Descriptor& parent, const std::string& name, unsigned mode) {
  const std::lock_guard turn(take_turn);
  // Built before anything is touched, so a failure here leaves the folder as it was.
  auto security = OwnedSecurity::for_mode(mode, true);
  if (!security) return std::unexpected(security.error());
  Opened current = open_folder_at(parent, name);
  if (current.standing == Standing::Own || current.standing == Standing::OpenToOthers) {
    // The DACL is applied even to a folder that is already Own, because its present DACL may
    // belong to another mode. WRITE_DAC lives only in this short-lived handle; the one returned to
    // the caller lacks it.
    auto dacl_setter = reopen(current.fd, WRITE_DAC);
    if (!dacl_setter) return std::unexpected(dacl_setter.error());
    if (auto applied = security->apply_dacl(dacl_setter->get()); !applied)
      return std::unexpected(applied.error());
    return TakenFolder{std::move(current.fd), {}};
  }
  // An entry that could not be examined is left where it is, and the take fails with the reason.
  if (current.standing == Standing::Unusable) return fail(current.cause);

  bool name_taken = current.standing != Standing::Missing;
  std::string moved_aside;
  Descriptor made;
  const auto give_up = [&](Error error) {
    if (made.valid()) delete_handle(made.get());
    return std::unexpected(std::move(error));
  };
  // One pass makes the new folder if needed, clears the name if needed, then tries the rename.
  // With a file at "Product", the first pass normally does all three. A lost race starts another
  // pass, which keeps the folder in `made` and repeats only the steps still open.
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    if (!made.valid()) {
      auto fresh = aside_name(name);
      if (!fresh) return give_up(fresh.error());
      auto outcome = make_own_folder(parent, *fresh, *security, made);
      if (!outcome) return give_up(outcome.error());
      // The random name was in use; the next pass draws another.
      if (*outcome == Standing::Missing) continue;
    }
    if (name_taken) {
      // Whatever stands at the name is moved aside through its own handle,
      // never followed and never read.
      Opened in_way = probe_at(parent, name, true, FILE_READ_ATTRIBUTES | READ_CONTROL | DELETE);
      // The entry vanished since it was last seen, so there is nothing to move and the rename can
      // go ahead.
      if (in_way.standing == Standing::Missing) {
        name_taken = false;
      } else if (!in_way.fd.valid()) {
        return give_up(Error(in_way.cause));
      } else {
        auto aside = aside_name(name);
        if (!aside) return give_up(aside.error());
        const DWORD error = rename_handle(in_way.fd.get(), parent.get(), *aside, false);
        if (error == 0) {
          moved_aside = std::move(*aside);
          // Reached only after a successful rename. If the aside name was taken or the entry
          // disappeared, name_taken stays true and the next pass looks again under a new random
          // name.
          name_taken = false;
        } else if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_NOT_FOUND) {
          return give_up(Error(windows_error_text(error)));
        }
      }
      if (name_taken) continue;
    }
    // The last argument forbids replacing, so an entry that appeared since the check makes this
    // fail instead of being overwritten. That failure sets name_taken, and the next pass moves the
    // newcomer aside.
    const DWORD error = rename_handle(made.get(), parent.get(), name, false);
    if (error == 0) {
      // The folder is kept open without the right to delete it, which would
      // keep others from opening it without sharing that right.
      auto folder = reopen(made, 0);
      if (!folder) return std::unexpected(folder.error());
      return TakenFolder{std::move(*folder), std::move(moved_aside)};
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return give_up(Error(windows_error_text(error)));
    name_taken = true;
  }
  return give_up(Error("it kept being replaced by another account"));
}

Result<bool> remove_file_at(const Descriptor& folder, const std::string& name) {
  Descriptor file;
  // FILE_NON_DIRECTORY_FILE makes the open fail on a folder, so this function cannot delete one.
  DWORD error = open_relative(folder.get(), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  if (error == 0) error = delete_handle(file.get());
  if (error != 0) return fail(windows_error_text(error));
  return true;
}

Result<std::string> read_all(const Descriptor& file) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_error_text());
    // A successful read of zero bytes is the end of the file; an empty file thus gives an empty
    // string, not an error.
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

Status write_file_atomic_at(const Descriptor& folder, const std::string& name, std::string_view bytes,
                            unsigned mode, Durability durability) {
  auto security = OwnedSecurity::for_mode(mode, false);
  if (!security) return std::unexpected(security.error());
  Descriptor file;
  // The file carries its final security from creation, so its content is at no moment readable
  // under a looser DACL. DELETE is needed for the rename and for the cleanup in `failed`.
  const DWORD created =
      open_relative(folder.get(), temp_name_for(name), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | DELETE,
                    FILE_CREATE, FILE_NON_DIRECTORY_FILE, security->descriptor(), file);
  if (created != 0) return fail(windows_error_text(created));
  const auto failed = [&](DWORD error) {
    delete_handle(file.get());
    return fail(windows_error_text(error));
  };
  if (const DWORD error = write_whole(file.get(), bytes, durability); error != 0) return failed(error);
  // Here the rename may replace an existing file. Readers of `name` find the old content or the
  // complete new one, because the bytes were written before this step.
  if (const DWORD error = rename_handle(file.get(), folder.get(), name, true); error != 0)
    return failed(error);
  return {};
}

}  // namespace halvane::fs
