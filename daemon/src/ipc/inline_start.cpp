#include "ipc/inline_start.hpp"

namespace halvane::daemon {
namespace {

thread_local int open_scopes = 0;

}  // namespace

InlineStart::InlineStart() { ++open_scopes; }

InlineStart::~InlineStart() { --open_scopes; }

bool InlineStart::active() { return open_scopes > 0; }

}  // namespace halvane::daemon
