/*
 * Runs the daemon with a default ReconnectConfig and returns its exit code.
 */
#include "entry.hpp"

int main() { return halvane::daemon::daemon_main(halvane::daemon::ReconnectConfig{}); }
