/*
 * Gathers a running child's output and exit code on Windows, and finds programs on PATH. collect()
 * gives each output pipe a PipeReader and waits on their events for as long as the time-out
 * allows; a signalled event leads to complete(), which appends the bytes to the Output and starts
 * the next read. When both pipes have ended or time is up, the readers are destroyed first, and
 * only then is the exit code fetched.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "base/last_error.hpp"
#include "base/process_platform.hpp"
#include "base/utf16_wide.hpp"

namespace halvane::process {
namespace {

// One output pipe read with overlapped I/O: a read is always pending until the
// pipe ends, so one thread can wait on both pipes and the child's time-out.
class PipeReader {
 public:
  explicit PipeReader(UniqueHandle pipe, std::string& sink) : pipe_(std::move(pipe)), sink_(sink) {
    // Manual-reset and initially unsignalled; ReadFile resets it as each read begins. If creation
    // fails, event_ stays invalid and start() reports it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) event_ = UniqueHandle(event);
  }
  ~PipeReader() {
    // The system writes into buffer_ and overlapped_ until the read has settled, so cancelling is
    // not enough: the destructor must also wait before that memory goes away.
    if (pending_) {
      (void)CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      (void)GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
    }
  }
  // A pending read holds the addresses of buffer_ and overlapped_, so a reader must stay where it
  // was built.
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  // Starts the next read, taking in what completes at once; the stream is
  // closed at its end. The error is the system's text.
  Status start() {
    if (!event_.valid()) return fail("CreateEvent failed");
    // On success this leaves either a read pending or the stream closed, which is what lets
    // collect() wait on the event of every open reader.
    while (open_ && !pending_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      DWORD read = 0;
      if (ReadFile(pipe_.get(), buffer_, sizeof buffer_, &read, &overlapped_)) {
        sink_.append(buffer_, read);
        continue;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        // From here until complete(), buffer_ and overlapped_ belong to the system.
        pending_ = true;
      } else if (error == ERROR_BROKEN_PIPE) {
        // A broken pipe means that the last write end was closed, which is the normal end of
        // output.
        open_ = false;
      } else {
        return fail(windows_error_text(error));
      }
    }
    return {};
  }

  // Takes in the read that completed, then starts the next.
  Status complete() {
    DWORD read = 0;
    // Cleared before the result is known: the read is over even if it failed, so the destructor
    // has nothing to cancel.
    pending_ = false;
    if (GetOverlappedResult(pipe_.get(), &overlapped_, &read, FALSE)) {
      sink_.append(buffer_, read);
    } else if (const DWORD error = GetLastError(); error == ERROR_BROKEN_PIPE) {
      open_ = false;
    } else {
      return fail(windows_error_text(error));
    }
    return start();
  }

 private:
  UniqueHandle pipe_;
  std::string& sink_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  char buffer_[16384];
  bool pending_ = false;
  bool open_ = true;
};

// A colon counts too, since "C:tool.exe" already names a drive.
bool has_directory_part(const std::string& program) {
  return program.find_first_of("/\\:") != std::string::npos;
}

std::wstring lower(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return std::towlower(c); });
  return out;
}

}  // namespace

namespace platform {

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload keeps a path that cannot be examined from throwing; it just counts as
  // no file.
  return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  // The block is a run of NUL-terminated strings closed by an empty one: for "A=1", "B=2" the
  // entries start at 0 and 4, and the NUL at 8 ends the loop.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    env.push_back(utf16::to_utf8_from(entry));
  FreeEnvironmentStringsW(block);
  return env;
}

bool same_variable(std::string_view a, std::string_view b) {
  return lower(utf16::from_utf8_as<wchar_t>(a)) == lower(utf16::from_utf8_as<wchar_t>(b));
}

Result<Output> collect(const Command& command, SpawnedChild child, UniqueHandle out, UniqueHandle err) {
  Output result;
  const auto deadline = std::chrono::steady_clock::now() +
                        command.timeout.value_or(std::chrono::milliseconds::zero());
  // Ends the child and waits for it to be gone, so that a failed collection leaves no child
  // running.
  const auto give_up = [&](const Error& error) -> Result<Output> {
    (void)TerminateProcess(child.process.get(), kKilledExitCode);
    (void)WaitForSingleObject(child.process.get(), INFINITE);
    return fail("Failed to collect output of " + command.program, error);
  };
  {
    PipeReader readers[2] = {PipeReader(std::move(out), result.stdout_bytes),
                             PipeReader(std::move(err), result.stderr_bytes)};
    for (PipeReader& reader : readers) {
      if (Status started = reader.start(); !started) return give_up(started.error());
    }
    for (;;) {
      HANDLE events[2];
      PipeReader* waiting[2];
      DWORD count = 0;
      for (PipeReader& reader : readers) {
        // An ended stream drops out of the wait, and `waiting` keeps the same order as `events`:
        // with only standard error open, index 0 means readers[1].
        if (!reader.open()) continue;
        events[count] = reader.event();
        waiting[count++] = &reader;
      }
      if (count == 0) break;
      DWORD wait_ms = INFINITE;
      if (command.timeout) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Without the clamp, 3 ms past the deadline would turn into a wait of 4294967293 ms.
        wait_ms = static_cast<DWORD>(std::max<long long>(left.count(), 0));
      }
      // With no time left the wait is skipped, since even a zero wait would report a ready pipe
      // and a child that writes constantly could run on past its deadline.
      const DWORD ready = wait_ms == 0 ? WAIT_TIMEOUT : WaitForMultipleObjects(count, events, FALSE, wait_ms);
      if (ready == WAIT_TIMEOUT) {
        (void)TerminateProcess(child.process.get(), kKilledExitCode);
        result.timed_out = true;
        break;
      }
      // Also catches WAIT_FAILED, which is the largest DWORD.
      if (ready >= WAIT_OBJECT_0 + count) return give_up(Error(last_error_text()));
      if (Status read = waiting[ready - WAIT_OBJECT_0]->complete(); !read) return give_up(read.error());
    }
  }

  DWORD code = 0;
  // A child can close its pipes before it exits, and until then GetExitCodeProcess would give
  // STILL_ACTIVE.
  if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.process.get(), &code))
    return fail("Failed to collect output of " + command.program, last_error_text());
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace platform

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (has_directory_part(program)) {
    const std::filesystem::path path = utf16::from_utf8_as<wchar_t>(program);
    return platform::is_executable_file(path) ? std::optional(path) : std::nullopt;
  }
  // As CreateProcess would: ".exe" is added to a name without an extension.
  std::wstring name = utf16::from_utf8_as<wchar_t>(program);
  // "cmd" becomes "cmd.exe", but "tool.v2" counts as having an extension and stays.
  if (std::filesystem::path(name).extension().empty()) name += L".exe";
  const wchar_t* path = _wgetenv(L"PATH");
  if (path == nullptr) return std::nullopt;
  const std::wstring_view dirs(path);
  // For "a;b" start goes 0, 2, 4 and stops past the size of 3; the last entry needs no semicolon.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(L';', start), dirs.size());
    std::wstring dir(dirs.substr(start, end - start));
    start = end + 1;
    std::erase(dir, L'"');
    // An empty entry would otherwise make the candidate relative to the current directory.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace halvane::process
