/*
 * Answers what the simulated machine is called, which Windows version it runs and what its UUID
 * is, from one JSON state document. Both public functions load it through system_document, which
 * stores a new UUID on first use so that later calls find the same one. Fields that are absent
 * keep the defaults of MachineInfo.
 */
#include "winsim/machine.hpp"

#include <random>

#include "winerror.h"

namespace winsim {
namespace {

std::string random_uuid() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string uuid;
  for (int i = 0; i < 32; ++i) {
    // The dashes give groups of 8, 4, 4, 4 and 12 digits. Digit 12 is fixed at 4, the version
    // number of a random UUID.
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += kDigits[static_cast<std::size_t>(i == 12 ? 4 : nibble(device))];
  }
  return uuid;
}

// The document, with a UUID made and kept when it names none.
Outcome<Json> system_document() {
  Json document;
  auto kept = update_state(kSystemFile, [&](Json& doc) -> Outcome<void> {
    // Only a missing key is filled in. An explicit null stays, and uuid_of turns it into no UUID.
    if (!doc.contains("uuid")) doc["uuid"] = random_uuid();
    document = doc;
    return {};
  });
  if (!kept) return std::unexpected(kept.error());
  return document;
}

std::optional<std::string> uuid_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

Outcome<MachineInfo> machine_info() {
  auto doc = system_document();
  if (!doc) return std::unexpected(doc.error());
  MachineInfo info;
  try {
    info.computer_name = doc->value("computer_name", info.computer_name);
    // Must follow computer_name, which is the fallback here.
    info.physical_computer_name = doc->value("physical_computer_name", info.computer_name);
    info.user_name = doc->value("user_name", info.user_name);
    if (auto version = doc->find("version"); version != doc->end()) {
      info.version.major = version->value("major", info.version.major);
      info.version.minor = version->value("minor", info.version.minor);
      info.version.build = version->value("build", info.version.build);
      info.version.revision = version->value("revision", info.version.revision);
    }
    info.uuid = uuid_of(doc->at("uuid"));
  } catch (const Json::exception& e) {
    return failure(ERROR_INVALID_DATA, std::string(kSystemFile) + ": " + e.what());
  }
  return info;
}

// A tool's own object wins if it has a uuid key, even a null one, so a single tool can report none
// while the others give the shared UUID.
Outcome<std::optional<std::string>> machine_uuid_for(std::string_view tool) {
  auto doc = system_document();
  if (!doc) return std::unexpected(doc.error());
  auto own = doc->find(std::string(tool));
  if (own != doc->end() && own->is_object() && own->contains("uuid")) return uuid_of(own->at("uuid"));
  return uuid_of(doc->at("uuid"));
}

}  // namespace winsim
