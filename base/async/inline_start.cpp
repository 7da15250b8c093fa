/*
 * Keeps, for each thread, the number of open scopes and the work held back until the outermost one
 * closes.
 */
#include "base/async/inline_start.hpp"

#include <vector>

namespace halvane::async {
namespace {

struct ThreadScopes {
  int open = 0;
  bool keep_posted = true;
  std::vector<std::move_only_function<void()>> kept;
};

thread_local ThreadScopes scopes;

}  // namespace

InlineStart::InlineStart(Posted posted) {
  // Only a scope that finds none open sets the mode; nested ones leave it as it is.
  if (scopes.open++ == 0) scopes.keep_posted = posted == Posted::RunAtClose;
}

InlineStart::~InlineStart() {
  if (--scopes.open > 0) return;
  // The count is already zero here, so work that posts more goes to the runtime and the list being
  // walked does not grow.
  std::vector<std::move_only_function<void()>> kept = std::move(scopes.kept);
  scopes.kept.clear();
  for (auto& work : kept) work();
}

bool InlineStart::active() { return scopes.open > 0; }

bool InlineStart::keeps_posted() { return scopes.keep_posted; }

void InlineStart::keep(std::move_only_function<void()> work) { scopes.kept.push_back(std::move(work)); }

}  // namespace halvane::async
