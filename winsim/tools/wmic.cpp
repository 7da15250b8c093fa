/*
 * Answers the one query it accepts by checking the arguments, then an injected fault, then looking
 * up the machine's UUID, and writes the finished table to stdout in one call.
 */
#include "tools/wmic.hpp"

#include <algorithm>
#include <cstdio>

#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winsim/messages.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

constexpr std::string_view kLineEnd = "\r\r\n";

void write_raw(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int run_wmic(const std::vector<std::string>& args) {
  if (args.size() != 3 || !iequals(args[0], "csproduct") || !iequals(args[1], "get") || !iequals(args[2], "UUID")) {
    write_text(stderr, "Invalid GET Expression.\n");
    return 1;
  }
  if (const auto fault = injected_fault("wmic")) {
    write_text(stderr, "ERROR:\nDescription = " + system_message(*fault) + "\n");
    return static_cast<int>(*fault);
  }
  const auto uuid = machine_uuid_for("wmic");
  if (!uuid) {
    write_text(stderr, uuid.error().detail + "\n");
    return 1;
  }
  const std::string heading = "UUID";
  // For a 36-character UUID both lines are padded to 36 + 2 = 38 columns; without a UUID the
  // heading alone sets the width, 4 + 2 = 6.
  const std::size_t width = std::max(heading.size(), uuid->value_or("").size()) + 2;
  auto padded = [width](std::string text) {
    text.resize(width, ' ');
    return text;
  };
  std::string out = padded(heading) + std::string(kLineEnd);
  // A successful lookup can still hold no value, and then the row is left out.
  if (*uuid) out += padded(**uuid) + std::string(kLineEnd);
  out += kLineEnd;
  write_raw(out);
  return 0;
}

}  // namespace winsim::tools
