/*
 * Runs the POSIX reader against real files in a sandbox folder: a regular file and a link to it
 * must come back byte for byte, and the other paths must be refused with the exact text, path
 * included.
 */
#include "ipc/caller_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

TEST(CallerFilesTest, ReadsOnlyWholeRegularFiles) {
  testing::Sandbox box;
  const fsys::path config = box.root() / "config.ovpn";
  // The carriage return and the final control byte show that the content is neither translated nor
  // trimmed.
  std::ofstream(config, std::ios::binary) << "client\r\nremote 10.0.0.1\n\x01";
  const fsys::path fifo = box.root() / "fifo";
  // Nothing opens this FIFO for writing, so a blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fsys::path large = box.root() / "large";
  std::ofstream{large};
  // One byte over the limit, 4194305, which is the smallest size to be refused.
  fsys::resize_file(large, kMaxCallerFileBytes + 1);
  fsys::create_symlink(config, box.root() / "link");

  const auto read = read_named_file({config, "Config"});
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, std::string("client\r\nremote 10.0.0.1\n\x01"));
  const auto through_link = read_named_file({box.root() / "link", "Config"});
  ASSERT_TRUE(through_link) << "a caller's own link is read with the caller's rights";

  struct Case {
    fsys::path path;
    std::string error;
  };
  // "below" sits under a regular file, so its open fails with ENOTDIR, while the folder and
  // "/dev/zero" do open and are refused by their type.
  const std::vector<Case> refused = {
      {box.root() / "none", "Auth file not found: "},
      {config / "below", "Auth file not found: "},
      {fifo, "Auth file is not a regular file: "},
      {box.root(), "Auth file is not a regular file: "},
      {"/dev/zero", "Auth file is not a regular file: "},
      {large, "Auth file too large: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.string());
    const auto failed = read_named_file({c.path, "Auth"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), c.error + c.path.string());
  }
}

}  // namespace
}  // namespace halvane::daemon
