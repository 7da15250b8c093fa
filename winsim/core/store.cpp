/*
 * Keeps the simulated machine's state as JSON object files in the state folder. update_state runs
 * a whole read, change and write under a lock file, so updates from several threads or processes
 * follow one another. read_state takes no lock and relies on write_file replacing the document by
 * rename, which shows a reader either the old text or the new. Failures travel back as a Windows
 * error code with a readable detail.
 */
#include "winsim/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "winerror.h"
#include "winsim/state.hpp"

namespace winsim {
namespace {

std::uint32_t error_from_errno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Must be called before anything else can change errno; the value is saved first because building
// the message may overwrite it.
std::unexpected<Failure> io_failure(std::string_view what, const std::filesystem::path& path) {
  const int error = errno;
  return failure(error_from_errno(error),
                 std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// An exclusive flock on <state>/.<file>.lock for as long as it lives.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  // The moved-from lock is left with -1, so the descriptor is closed once, and that close is what
  // releases the flock.
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

  // Waits until the lock is free and starts again when a signal interrupts the wait. The lock sits
  // on a file of its own because write_file's rename puts a new inode behind the data file's name,
  // and a lock on the old inode would no longer keep others out.
  static Outcome<FileLock> acquire(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return io_failure("cannot open lock file", path);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        auto error = io_failure("cannot lock", path);
        close(fd);
        return error;
      }
    }
    return FileLock(fd);
  }

 private:
  int fd_;
};

// A missing or blank file counts as an empty object, so a first update needs no setup. Text that
// is not a JSON object is an error, which keeps update_state from overwriting it.
Outcome<Json> parse_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return Json::object();
    return io_failure("cannot read", path);
  }
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json doc = Json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return failure(ERROR_INVALID_DATA, path.string() + " is not a JSON object");
  }
  return doc;
}

Outcome<void> write_file(const std::filesystem::path& path, const Json& doc) {
  // The temporary file lies beside its target so that the rename stays within one file system. Its
  // name is fixed, so two writers of one file must not run at once; update_state's lock sees to
  // that.
  std::filesystem::path temp = path;
  temp += ".tmp";
  // The replace handler puts a substitute character where a string holds invalid UTF-8, where the
  // default handler would throw.
  const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return io_failure("cannot create", temp);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = io_failure("cannot write", temp);
      close(fd);
      return error;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<size_t>(n);
  }
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) return io_failure("cannot replace", path);
  return {};
}

}  // namespace

Outcome<Json> read_state(std::string_view file) { return parse_file(state_dir() / file); }

// The change edits a copy in memory, and an error it returns leaves the file as it was. It must
// not update the same file itself: the second flock would wait for the first without end.
Outcome<void> update_state(std::string_view file, const std::function<Outcome<void>(Json&)>& change) {
  const std::filesystem::path dir = state_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failure(ERROR_PATH_NOT_FOUND, "cannot create " + dir.string() + ": " + ec.message());
  auto lock = FileLock::acquire(dir / ("." + std::string(file) + ".lock"));
  if (!lock) return std::unexpected(lock.error());
  auto doc = parse_file(dir / file);
  if (!doc) return std::unexpected(doc.error());
  const Json before = *doc;
  try {
    if (auto changed = change(*doc); !changed) return changed;
  } catch (const Json::exception& e) {
    return failure(ERROR_INVALID_DATA, std::string(file) + ": " + e.what());
  }
  // An unchanged document is not written, so a change that does nothing neither creates a missing
  // file nor replaces an existing one.
  if (*doc == before) return {};
  return write_file(dir / file, *doc);
}

}  // namespace winsim
