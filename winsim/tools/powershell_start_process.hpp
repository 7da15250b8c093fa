#pragma once
// The stand-in PowerShell's Start-Process: `powershell -NoProfile -Command "<text>"` where the text
// is one Start-Process call, read by PowerShell's quoting rules. Every call is recorded in
// <state>/powershell.json ("start_process": [{"file_path", "verb", "window_style", "pid"?}]).
// With Verb RunAs the elevation prompt answers as the test scripted it: a fault on
// "powershell Start-Process" is the user cancelling (exit 1, the cmdlet's error on stderr);
// otherwise the program is started detached, without arguments, and recorded as a process.

#include <string>
#include <vector>

namespace winsim::tools {

// The parameters of one Start-Process call.
struct StartProcessCall {
  std::string file_path;
  std::string verb;
  std::string window_style;
};

// Splits a PowerShell command text into its tokens: single-quoted strings (a doubled quote, of
// any of the characters ' and U+2018-U+201B, stands for one), double-quoted strings without
// expansion, and bare words. False when a string is not closed.
bool split_powershell_tokens(const std::string& text, std::vector<std::string>& tokens);

int run_powershell_start_process(const std::vector<std::string>& args);

}  // namespace winsim::tools
