// A stand-in for the product's command-line tool, for tests of the command-line
// reconnect phase and of child processes. Its arguments script what it does, in order:
//   --record FILE     appends its own pid and each argument, one per line, to FILE
//   --print TEXT      writes TEXT and a line feed to standard output
//   --print-err TEXT  writes TEXT and a line feed to standard error
//   --sleep           sleeps until it is killed
//   --exit N          ends with exit code N (0 when not given)
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "base/process_id.hpp"

int main(int argc, char** argv) {
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      std::ofstream record(argv[++i], std::ios::app);
      record << "pid " << halvane::process::current_process_id() << "\n";
      for (int j = 1; j < argc; ++j) record << argv[j] << "\n";
    } else if (arg == "--print" && i + 1 < argc) {
      std::cout << argv[++i] << std::endl;
    } else if (arg == "--print-err" && i + 1 < argc) {
      std::cerr << argv[++i] << std::endl;
    } else if (arg == "--sleep") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (arg == "--exit" && i + 1 < argc) {
      code = std::atoi(argv[++i]);
    }
  }
  return code;
}
