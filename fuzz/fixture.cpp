/*
 * Builds a temporary tree of files and links, points the process environment at it, and removes it
 * on destruction. The root is set before the entries are made, since link targets are expanded
 * against it.
 */
#include "fuzz/fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace halvane::fuzz {

Fixture::Fixture(const std::vector<Entry>& entries) {
  // mkdtemp overwrites the X's in this string, so it must be a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "halvane-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the fixture folder");
  root_ = pattern;
  for (const Entry& entry : entries) {
    const std::filesystem::path path = root_ / entry.path;
    std::filesystem::create_directories(path.parent_path());
    if (entry.link_target.empty()) {
      std::ofstream(path) << "#!/bin/sh\n";
    } else {
      // The target need not exist yet, so entries may link to ones listed later.
      std::filesystem::create_symlink(expand(entry.link_target), path);
    }
  }
  std::filesystem::create_directories(root_ / "programs" / "Halvane");
  setenv("PROGRAMFILES", (root_ / "programs").c_str(), 1);
  unsetenv("PROGRAMFILES(X86)");
}

Fixture::~Fixture() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string Fixture::expand(std::string_view text) const {
  if (!text.starts_with("$R")) return std::string(text);
  return root_.string() + std::string(text.substr(2));
}

}  // namespace halvane::fuzz
