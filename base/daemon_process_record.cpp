/*
 * Converts the process record to compact JSON and back. Decoding stops at the first problem, with
 * pid read before created, and passes that error on unchanged.
 */
#include "base/daemon_process_record.hpp"

#include "base/json.hpp"

namespace halvane {

std::string encode_daemon_process(const DaemonProcessRecord& record) {
  return json::dump_compact(json::Value{{"pid", record.pid}, {"created", record.created}});
}

Result<DaemonProcessRecord> decode_daemon_process(std::string_view text) {
  auto object = json::read_object(text);
  if (!object) return std::unexpected(std::move(object.error()));
  // Read as 32 bits: 4294967296 is an error and does not wrap to 0.
  auto pid = object->get<std::uint32_t>("pid");
  if (!pid) return std::unexpected(std::move(pid.error()));
  auto created = object->get<std::uint64_t>("created");
  if (!created) return std::unexpected(std::move(created.error()));
  return DaemonProcessRecord{*pid, *created};
}

}  // namespace halvane
