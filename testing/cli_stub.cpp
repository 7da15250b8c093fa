// A stand-in for the product's command-line tool, for tests of the command-line
// reconnect phase. Its arguments script what it does, in order:
//   --record FILE   appends its own pid and each argument, one per line, to FILE
//   --sleep         sleeps until it is killed
//   --exit N        ends with exit code N (0 when not given)
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      std::ofstream record(argv[++i], std::ios::app);
      record << "pid " << ::getpid() << "\n";
      for (int j = 1; j < argc; ++j) record << argv[j] << "\n";
    } else if (arg == "--sleep") {
      for (;;) ::pause();
    } else if (arg == "--exit" && i + 1 < argc) {
      code = std::atoi(argv[++i]);
    }
  }
  return code;
}
