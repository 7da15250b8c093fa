#include "crypto/key_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

class KeyFileWindowsTest : public ::testing::Test {
 protected:
  KeyFileWindowsTest() {
    std::random_device random;
    // The random suffix keeps test processes running at the same time out of each other's folder.
    folder_ = fsys::temp_directory_path() / ("halvane-test-" + std::to_string(random()));
    fsys::create_directories(folder_);
  }
  ~KeyFileWindowsTest() override {
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do.
    fsys::remove_all(folder_, ignored);
  }
  fsys::path folder_;
};

TEST_F(KeyFileWindowsTest, IsCreatedOnceWholeAndReadBack) {
  // Loading alone must not create the key, so this has to come before the first
  // load_or_create_key.
  EXPECT_FALSE(load_key(folder_));
  auto created = load_or_create_key(folder_);
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(fsys::file_size(folder_ / kKeyFileName), 32u);
  EXPECT_EQ(std::distance(fsys::directory_iterator(folder_), {}), 1) << "no temporary file is left";
  auto again = load_or_create_key(folder_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *created);
  EXPECT_EQ(*load_key(folder_), *created);
}

TEST_F(KeyFileWindowsTest, RefusesWhatIsNotAWholeKey) {
  const struct {
    const char* name;
    void (*plant)(const fsys::path& path);
    const char* error;
  } cases[] = {
      {"short", [](const fsys::path& path) { std::ofstream(path, std::ios::binary) << "short"; },
       "Key file has wrong size (5 bytes)"},
      {"folder", [](const fsys::path& path) { fsys::create_directories(path); }, "Failed to read key file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file or a folder under this name; remove_all handles both,
    // and also nothing at all.
    fsys::remove_all(folder_ / kKeyFileName);
    c.plant(folder_ / kKeyFileName);
    auto refused = load_or_create_key(folder_);
    ASSERT_FALSE(refused);
    // description() is compared without the cause, which for the folder depends on what the system
    // reports.
    EXPECT_EQ(refused.error().description(), c.error);
  }
}

}  // namespace
}  // namespace halvane::daemon
