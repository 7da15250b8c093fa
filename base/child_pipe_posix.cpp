/*
 * Makes both ends close-on-exec in the same call that creates them, so no program started
 * concurrently inherits them.
 */
#include "base/child_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane::process {

Result<ChildPipe> make_child_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return ChildPipe{UniqueHandle(fds[0]), UniqueHandle(fds[1])};
}

}  // namespace halvane::process
