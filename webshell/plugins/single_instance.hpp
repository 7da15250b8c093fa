#pragma once
// The single-instance plugin ("single-instance"): the first instance of the program listens on a
// per-user channel; a later start hands its command line and working folder to it and ends. The
// channel is a Unix socket "<identifier>.single-instance.sock" in "$XDG_RUNTIME_DIR" when that is
// a folder only the user can enter, else in "<identifier>" of the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache), created 0700 and refused unless it is the user's alone; never a
// name that another user could take first. Both ends check with SO_PEERCRED that the other runs
// as the same user, so no other user can send a start or receive one.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/plugin.hpp"

namespace halvane::webshell {

class AppHandle;

namespace single_instance {

// The running instance's side: a later start's arguments (program path first) and its working
// folder, on the main thread.
using Callback =
    std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

struct Options {
  std::vector<std::string> args;  // this start's command line, handed over when another instance runs
  Callback on_second_start;
  // What a later start does once it has handed over; default: ends the process with status 0.
  std::function<void()> handed_over;
};

std::unique_ptr<Plugin> make_plugin(Options options);

}  // namespace single_instance
}  // namespace halvane::webshell
