/*
 * Simulates reg add by storing one registry value in registry.json. All arguments are checked
 * before an injected fault is asked for, and the fault before the write, so a syntax error or a
 * refused write leaves the file alone. Success is reported on stdout; every failure goes to stderr
 * with exit code 1.
 */
#include "tools/reg.hpp"

#include <charconv>
#include <map>

#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/messages.hpp"
#include "winsim/store.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

constexpr std::string_view kRegistryFile = "registry.json";

int invalid_syntax() {
  write_text(stderr, "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n");
  return 1;
}

}  // namespace

int run_reg(const std::vector<std::string>& args) {
  if (args.size() < 2 || to_lower(args[0]) != "add") return invalid_syntax();
  const std::string& key = args[1];
  std::map<std::string, std::string> options;
  bool force = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string option = to_lower(args[i]);
    if (option == "/f") {
      force = true;
    } else if ((option == "/v" || option == "/t" || option == "/d") && i + 1 < args.size()) {
      // Takes the next argument as the value even if it begins with a slash. A repeated option
      // keeps its last value, and one without a value falls to the syntax error below.
      options[option] = args[++i];
    } else {
      return invalid_syntax();
    }
  }
  // Both /f and a value name are required; /t and /d may be left out.
  if (!force || !options.contains("/v")) return invalid_syntax();
  const std::string type = options.contains("/t") ? options["/t"] : "REG_SZ";
  // A missing /d is created as an empty string. REG_SZ stores it as such, while REG_DWORD refuses
  // it for want of digits. References into a std::map stay valid, so `text` survives later
  // lookups.
  const std::string& text = options["/d"];
  Json data = text;
  if (type == "REG_DWORD") {
    std::uint32_t number = 0;
    // Takes decimal digits up to 4294967295 and must use up the whole text: "0x1" stops at the x
    // and is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return invalid_syntax();
    // Replaces the text with a JSON number, so a REG_DWORD is stored as 1 and not as "1".
    data = number;
  } else if (type != "REG_SZ") {
    return invalid_syntax();
  }
  if (const auto code = injected_fault("reg add")) {
    write_text(stderr, "ERROR: " + system_message(*code) + "\n");
    return 1;
  }
  auto stored = update_state(kRegistryFile, [&](Json& doc) -> Outcome<void> {
    // Missing levels are created on the way, and an existing value is replaced together with its
    // type.
    doc[key][options["/v"]] = {{"type", type}, {"data", data}};
    return {};
  });
  if (!stored) {
    write_text(stderr, "ERROR: " + stored.error().detail + "\n");
    return 1;
  }
  write_text(stdout, "The operation completed successfully.\n");
  return 0;
}

}  // namespace winsim::tools
