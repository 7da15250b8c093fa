/*
 * Runs a command from start to collected output. run settles the executable, makes one pipe each
 * for stdout and stderr, and starts the child with a merged environment. It then hands the read
 * ends to platform::collect, which waits for the child. A failure before that point is returned
 * with the program's name in the message.
 */
#include "base/process.hpp"

#include "base/child_pipe.hpp"
#include "base/process_platform.hpp"
#include "base/spawn.hpp"

namespace halvane::process {
namespace {

// A child environment: ours, with the command's variables replacing or added.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (std::string& entry : platform::own_environment()) {
    // The search for '=' starts at 1 because Windows has entries whose names begin with '=':
    // "=C:=C:\dir" gives the name "=C:", not an empty one.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=', 1));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || platform::same_variable(key, name);
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
  return env;
}

}  // namespace

Result<Output> run(const Command& command) {
  std::filesystem::path executable = command.program;
  if (command.search_path) {
    auto found = find_on_path(command.program);
    if (!found) return fail("Failed to start " + command.program, std::string("program not found"));
    executable = *found;
  } else if (!platform::is_executable_file(executable)) {
    return fail("Failed to start " + command.program, std::string("not an executable file"));
  }

  Result<ChildPipe> out = make_child_pipe();
  if (!out) return fail("Failed to start " + command.program, out.error());
  Result<ChildPipe> err = make_child_pipe();
  if (!err) return fail("Failed to start " + command.program, err.error());

  // spawn_child gets only a pointer to this list, so it must live until that call returns.
  const std::vector<std::string> env_text = child_environment(command);
  auto child = spawn_child({.executable = executable,
                            .argv0 = command.program,
                            .args = command.args,
                            .out = ChildStream::to(out->write.get()),
                            .err = ChildStream::to(err->write.get()),
                            .working_dir = command.working_dir,
                            .environment = &env_text,
                            .hide_window = command.hide_window});
  if (!child) return fail("Failed to start " + command.program, child.error());
  // Our copies of the write ends must be closed before collecting. A pipe reports its end only
  // when no writer is left, so the reads would otherwise wait forever.
  out->write.reset();
  err->write.reset();
  return platform::collect(command, std::move(*child), std::move(out->read), std::move(err->read));
}

}  // namespace halvane::process
