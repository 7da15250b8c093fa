/*
 * Runs the Windows reader against real files in a temporary folder, a named pipe and the NUL
 * device. One file must come back byte for byte; the other paths must be refused with the exact
 * text, path included.
 */
#include "ipc/caller_files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

// Gives the path in the same UTF-8 form that the reader puts in its errors; `path.string()` would
// use the system code page instead.
std::string utf8(const fsys::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(CallerFilesWindowsTest, ReadsOnlyWholeFilesOnADisk) {
  std::random_device random;
  const fsys::path root = fsys::temp_directory_path() / ("halvane-test-" + std::to_string(random()));
  fsys::create_directories(root);
  // A name outside ASCII shows that the path reaches the system in its wide form.
  const fsys::path config = root / fsys::path(u8"config-\u00e5.ovpn");
  std::ofstream(config, std::ios::binary) << "client\r\nremote 10.0.0.1\n\x01";
  const fsys::path large = root / "large";
  std::ofstream{large};
  fsys::resize_file(large, kMaxCallerFileBytes + 1);
  // A pipe that a caller could name: the daemon never reads from one.
  const std::wstring pipe = L"\\\\.\\pipe\\halvane-test-" + std::to_wstring(random());
  // Outbound means that the server writes and a client may open the pipe for reading. The reader's
  // open can therefore succeed, which leaves the refusal to its file type check.
  HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);

  const auto read = read_named_file({config, "Config"});
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, std::string("client\r\nremote 10.0.0.1\n\x01"));

  const struct {
    fsys::path path;
    std::string error;
  } refused[] = {
      {root / "none", "Auth file not found: "},
      {root / "none" / "below", "Auth file not found: "},
      {root, "Auth file is not a regular file: "},
      {fsys::path(pipe), "Auth file is not a regular file: "},
      {fsys::path(L"\\\\.\\NUL"), "Auth file is not a regular file: "},
      {large, "Auth file too large: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(utf8(c.path));
    const auto failed = read_named_file({c.path, "Auth"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), c.error + utf8(c.path));
  }
  // The pipe has to exist until the cases have run, or its name would be reported as not found.
  CloseHandle(server);
  fsys::remove_all(root);
}

}  // namespace
}  // namespace halvane::daemon
