// The process table of the simulated machine lists every process the program
// starts, as Windows does, also after the program itself has ended: the
// launcher reports each child here and it is recorded until it exits.

#include <exception>

#include "winsim/processes.hpp"

extern "C" __attribute__((visibility("default"))) void halvane_platform_child_started(int pid,
                                                                                     const char* executable) {
  try {
    // A child that has already exited is not recorded (nor listed).
    (void)winsim::record_process(pid, winsim::windows_image_name(executable));
  } catch (const std::exception&) {
    // The table is the stand-in's bookkeeping: the launch itself has succeeded.
  }
}
