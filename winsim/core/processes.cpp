#include "winsim/processes.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "winerror.h"

namespace winsim {
namespace {

constexpr std::string_view kProcessesFile = "processes.json";

}  // namespace

std::optional<std::uint64_t> process_start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
  std::uint64_t start_time = 0;
  if (!(fields >> start_time)) return std::nullopt;
  return start_time;
}

bool process_alive(int pid, std::uint64_t start_time) { return process_start_time(pid) == start_time; }

Outcome<void> record_process(int pid, std::string_view image_name) {
  const auto start_time = process_start_time(pid);
  if (!start_time)
    return failure(ERROR_INVALID_PARAMETER, "process " + std::to_string(pid) + " is not running");
  return update_state(kProcessesFile, [&](Json& doc) -> Outcome<void> {
    for (auto it = doc.begin(); it != doc.end();) {
      int recorded = 0;
      const std::string& key = it.key();
      const bool numeric = std::from_chars(key.data(), key.data() + key.size(), recorded).ec == std::errc();
      const bool alive = numeric && it->is_object() && process_alive(recorded, it->value("start_time", 0ull));
      it = alive ? std::next(it) : doc.erase(it);
    }
    doc[std::to_string(pid)] = {{"image_name", image_name}, {"start_time", *start_time}};
    return {};
  });
}

std::map<int, std::string> recorded_image_names() {
  std::map<int, std::string> names;
  auto doc = read_state(kProcessesFile);
  if (!doc) return names;
  for (const auto& [key, entry] : doc->items()) {
    int pid = 0;
    if (std::from_chars(key.data(), key.data() + key.size(), pid).ec != std::errc() || !entry.is_object())
      continue;
    const auto name = entry.find("image_name");
    if (name == entry.end() || !name->is_string()) continue;
    if (process_alive(pid, entry.value("start_time", std::uint64_t{0})))
      names[pid] = name->get<std::string>();
  }
  return names;
}

}  // namespace winsim
