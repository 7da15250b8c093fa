/*
 * Starts a child program and delivers its output as lines. ProcessManager::start makes one pipe
 * per output stream, spawns the child on the write ends and wraps the read ends in LineReaders,
 * which the new Child holds until a caller takes them. next_line keeps unread bytes in its buffer
 * between calls, so one call may be answered from data an earlier read brought in.
 */
#include "process/process_manager.hpp"

#include <asio/experimental/as_tuple.hpp>

#include "base/child_pipe.hpp"
#include "base/spawn.hpp"

namespace halvane::daemon {
namespace {

constexpr std::size_t kMaxLine = 1 << 20;

}  // namespace

LineReader::LineReader(const asio::any_io_executor& executor, NativeHandle pipe) : stream_(executor, pipe) {}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  if (ended_) co_return std::nullopt;
  // as_tuple returns the error as a value, so the end of the stream is handled below instead of
  // thrown.
  auto [error, length] =
      co_await asio::async_read_until(stream_, asio::dynamic_buffer(buffer_, kMaxLine), '\n',
                                      asio::experimental::as_tuple(asio::use_awaitable));
  std::string line;
  if (!error) {
    // `length` counts the line feed. With "ab\r\ncd" buffered it is 4: the line becomes "ab\r",
    // "cd" stays for the next call, and the carriage return is dropped further down.
    line = buffer_.substr(0, length - 1);
    buffer_.erase(0, length);
  } else if (error == asio::error::eof && !buffer_.empty()) {
    line = std::move(buffer_);
    buffer_.clear();
    ended_ = true;
  } else {
    // Reached at the end with nothing left over, on a read error, and when kMaxLine bytes hold no
    // line feed. Every later call then returns nullopt without reading.
    ended_ = true;
    co_return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  co_return line;
}

Child::Child(std::uint32_t pid, UniqueHandle process, std::unique_ptr<LineReader> out,
             std::unique_ptr<LineReader> err)
    : pid_(pid), process_(std::move(process)), stdout_(std::move(out)), stderr_(std::move(err)) {}

std::unique_ptr<LineReader> Child::take_stdout() {
  // The move leaves the member null, so under the lock only one of several callers gets the
  // reader.
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

std::unique_ptr<LineReader> Child::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
}

std::optional<int> Child::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Status ProcessManager::start(const asio::any_io_executor& executor) {
  Result<process::ChildPipe> out = process::make_child_pipe();
  if (!out) return fail("Failed to create pipes", out.error());
  Result<process::ChildPipe> err = process::make_child_pipe();
  if (!err) return fail("Failed to create pipes", err.error());

  // As UTF-8 on every platform (Windows' narrow path text is the ANSI code page).
  const std::u8string program = executable.u8string();
  auto spawned = process::spawn_child({.executable = executable,
                                       .argv0 = std::string(program.begin(), program.end()),
                                       .args = args,
                                       .out = process::ChildStream::to(out->write.get()),
                                       .err = process::ChildStream::to(err->write.get()),
                                       .hide_window = true});
  if (!spawned) return std::unexpected(spawned.error());
  // The child has its own copies. If the parent kept these write ends open, the readers would
  // never see the end of the stream, even after the child had exited.
  out->write.reset();
  err->write.reset();
  // Assigned only after a successful spawn, so a failed start leaves `child` unchanged. release()
  // hands each read end to its LineReader, which owns it from then on.
  child = std::make_shared<Child>(spawned->pid, std::move(spawned->process),
                                  std::make_unique<LineReader>(executor, out->read.release()),
                                  std::make_unique<LineReader>(executor, err->read.release()));
  return {};
}

}  // namespace halvane::daemon
