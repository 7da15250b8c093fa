/*
 * Carries out one simulated Start-Process call. The text after -Command is split into tokens by
 * PowerShell's quoting rules, turned into a StartProcessCall and then either cancelled by an
 * injected fault or launched as a detached process. Calls that parse are appended to
 * powershell.json whether or not they start, with a pid when they do. A call that cannot be parsed
 * ends earlier and leaves no record.
 */
#include "tools/powershell_start_process.hpp"

#include <filesystem>

#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/launch.hpp"
#include "winsim/processes.hpp"
#include "winsim/state.hpp"
#include "winsim/store.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

constexpr std::string_view kRecordFile = "powershell.json";

// The length of the single-quote character at the start of `text` (' or U+2018-U+201B), or 0.
std::size_t single_quote_at(std::string_view text) {
  // The plain quote is one byte while the typographic ones take several in UTF-8, so callers must
  // advance by the returned length and not by 1.
  if (text.starts_with('\'')) return 1;
  for (std::string_view quote : {"\u2018", "\u2019", "\u201a", "\u201b"}) {
    if (text.starts_with(quote)) return quote.size();
  }
  return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns 1, so it serves both as an early return and as the value of `status`.
int fail_with(const std::string& message) {
  write_text(stderr, message + "\n");
  return 1;
}

// Expects the cmdlet name followed by pairs of parameter and value. Names match in any letter case
// and values are kept as written; on nullopt, `error` holds the text to print.
std::optional<StartProcessCall> parse_call(const std::vector<std::string>& tokens, std::string& error) {
  if (tokens.empty() || to_lower(tokens.front()) != "start-process") {
    error = "The term '" + (tokens.empty() ? std::string() : tokens.front()) +
            "' is not recognized as the name of a cmdlet, function, script file, or operable program.";
    return std::nullopt;
  }
  StartProcessCall call;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string name = to_lower(tokens[i]);
    // Picks the field that the next token fills; nullptr marks a name that is not served.
    std::string* target = name == "-filepath" ? &call.file_path
                          : name == "-verb"   ? &call.verb
                          : name == "-windowstyle" ? &call.window_style
                                                   : nullptr;
    // A known parameter at the very end, with no value after it, gets the same error as an unknown
    // one.
    if (target == nullptr || i + 1 >= tokens.size()) {
      error = "Start-Process : A parameter cannot be found that matches parameter name '" + tokens[i] + "'.";
      return std::nullopt;
    }
    *target = tokens[++i];
  }
  // True both when -FilePath is absent and when its value is an empty string.
  if (call.file_path.empty()) {
    error = "Start-Process : Cannot validate argument on parameter 'FilePath'. The argument is null or empty.";
    return std::nullopt;
  }
  return call;
}

}  // namespace

// Appends to `tokens` as it goes, so after a false return the tokens read before the open string
// are still in it.
bool split_powershell_tokens(const std::string& text, std::vector<std::string>& tokens) {
  std::string_view rest = text;
  while (!rest.empty()) {
    if (is_blank(rest.front())) {
      rest.remove_prefix(1);
      continue;
    }
    std::string token;
    if (std::size_t open = single_quote_at(rest)) {
      rest.remove_prefix(open);
      for (;;) {
        // The text ended before a closing quote was found.
        if (rest.empty()) return false;
        if (std::size_t quote = single_quote_at(rest)) {
          // A quote followed at once by another is a literal quote, not the end: 'it''s' becomes
          // it's. The second character is the one kept, and the two need not be the same kind of
          // quote.
          std::size_t second = single_quote_at(rest.substr(quote));
          if (second == 0) {
            rest.remove_prefix(quote);
            break;
          }
          token.append(rest.substr(quote, second));
          rest.remove_prefix(quote + second);
          continue;
        }
        token += rest.front();
        rest.remove_prefix(1);
      }
    } else if (rest.front() == '"') {
      // Runs to the next double quote with no escapes. For "ab" the closing quote is at 3, so
      // substr(1, 2) yields ab.
      const auto close = rest.find('"', 1);
      if (close == std::string_view::npos) return false;
      token = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      // A bare word ends at a blank only, so a quote inside it is an ordinary character: a'b stays
      // one token.
      while (!rest.empty() && !is_blank(rest.front())) {
        token += rest.front();
        rest.remove_prefix(1);
      }
    }
    // Reached for '' and "" too, so an empty string counts as a token and can be a parameter's
    // value.
    tokens.push_back(std::move(token));
  }
  return true;
}

int run_powershell_start_process(const std::vector<std::string>& args) {
  std::size_t command = 0;
  while (command < args.size() && to_lower(args[command]) != "-command") ++command;
  // The second operand covers a -Command with nothing after it as well as a missing one.
  if (command + 1 >= args.size()) return fail_with("powershell: only -Command with one Start-Process call is served");
  std::vector<std::string> tokens;
  if (!split_powershell_tokens(args[command + 1], tokens))
    return fail_with("The string is missing the terminator: '.");
  std::string error;
  auto call = parse_call(tokens, error);
  if (!call) return fail_with(error);

  // Built before the outcome is known; pid is added later, so its absence marks a call that
  // started nothing.
  Json record = {{"file_path", call->file_path}, {"verb", call->verb}, {"window_style", call->window_style}};
  int status = 0;
  // The scripted cancellation: nothing is launched, but the call still reaches the record below.
  if (injected_fault("powershell Start-Process")) {
    status = fail_with(
        "Start-Process : This command cannot be run due to the error: The operation was canceled by the user.");
  } else {
    std::error_code ignored;
    std::filesystem::create_directories(state_dir() / "logs", ignored);
    // The arguments hold just the program's own path, the usual first element, so the program gets
    // none of its own. It starts in the folder it lies in.
    auto launch = DetachedLaunch::prepare(LaunchRequest{
        .program = call->file_path,
        .arguments = {call->file_path},
        .log_file = state_dir() / "logs" / "start-process.log",
        .working_dir = std::filesystem::path(call->file_path).parent_path(),
    });
    // Preparing and releasing can each fail; folding both into `started` lets one branch report
    // either error.
    Outcome<void> started = launch ? launch->release() : std::unexpected(launch.error());
    if (!started) {
      status = fail_with("Start-Process : This command cannot be run due to the error: " + started.error().detail);
    } else {
      record["pid"] = launch->pid();
      (void)record_process(launch->pid(), std::filesystem::path(call->file_path).filename().string());
    }
  }
  (void)update_state(kRecordFile, [&](Json& doc) -> Outcome<void> {
    // The first push_back turns the missing entry into an array. The outcome of the update is not
    // looked at, so `status` tells of the launch alone.
    doc["start_process"].push_back(record);
    return {};
  });
  return status;
}

}  // namespace winsim::tools
