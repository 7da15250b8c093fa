#pragma once
// A private folder tree for the targets that check paths: a program-files
// folder with the product folder, a folder outside it, and links between them.
// PROGRAMFILES names the program-files folder; "PROGRAMFILES(X86)" is unset.
// Inputs name paths in the tree with a leading "$R".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::fuzz {

struct Entry {
  std::string path;         // relative to the root
  std::string link_target;  // empty for a regular file; a target starting with "$R" is made absolute
};

class Fixture {
 public:
  explicit Fixture(const std::vector<Entry>& entries);
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // `text` with a leading "$R" replaced by the root.
  std::string expand(std::string_view text) const;

 private:
  std::filesystem::path root_;
};

}  // namespace halvane::fuzz
