/*
 * Counts the open scopes in a thread_local, so active() needs no lock and sees only its own
 * thread. Nested scopes keep the count above zero until the outermost one ends.
 */
#include "ipc/inline_start.hpp"

#include <vector>

namespace halvane::daemon {
namespace {

struct ThreadScopes {
  int open = 0;
  std::vector<std::move_only_function<void()>> kept;
};

thread_local ThreadScopes scopes;

}  // namespace

InlineStart::InlineStart() { ++scopes.open; }

InlineStart::~InlineStart() {
  if (--scopes.open > 0) return;
  std::vector<std::move_only_function<void()>> kept = std::move(scopes.kept);
  scopes.kept.clear();
  for (auto& work : kept) work();
}

bool InlineStart::active() { return scopes.open > 0; }

void InlineStart::keep(std::move_only_function<void()> work) { scopes.kept.push_back(std::move(work)); }

}  // namespace halvane::daemon
