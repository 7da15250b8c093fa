#pragma once
// Provided by a platform layer that keeps its own table of the machine's
// processes (the Windows stand-in does; absent elsewhere and on Windows itself):
// told of each child that spawn_child starts on Linux, as soon as it runs, with
// the path it was started from.

extern "C" void halvane_platform_child_started(int pid, const char* executable) __attribute__((weak));
