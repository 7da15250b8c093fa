#pragma once
// A pipe for one output stream of a child process: the child writes, we read.
// Neither end is inheritable, so no other child gets it by accident; spawn_child
// hands the write end to its child alone. On Windows the read end is opened
// for overlapped I/O, which the asynchronous runtime needs (an anonymous pipe
// cannot do it).

#include "base/error.hpp"
#include "base/native_handle.hpp"

namespace halvane::process {

struct ChildPipe {
  UniqueHandle read;
  UniqueHandle write;
};

// The error is the system's text.
Result<ChildPipe> make_child_pipe();

}  // namespace halvane::process
