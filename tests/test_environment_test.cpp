// CTest gives every test the stand-in tools first on PATH and names the build's program folder
// and the source tree, whatever folder the build is in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

TEST(TestEnvironment, NamesTheToolsTheProgramsAndTheSourceTree) {
  const char* path = std::getenv("PATH");
  const char* bin = std::getenv("HALVANE_BIN_DIR");
  const char* source = std::getenv("HALVANE_SOURCE_DIR");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(path, nullptr);
  const auto program = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(std::filesystem::canonical(bin), program.parent_path());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(source) / "testing" / "crash_server.py")) << source;
  const std::string_view first_on_path = std::string_view(path).substr(0, std::string_view(path).find(':'));
  EXPECT_EQ(std::filesystem::path(first_on_path), std::filesystem::path(bin) / "tools");
}

}  // namespace
