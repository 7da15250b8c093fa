#pragma once
// The state files of the simulated machine: readable JSON documents in the
// state folder, changed under a lock file of their own and replaced by rename,
// so concurrent processes never see half a file or lose an update.

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace winsim {

using Json = nlohmann::ordered_json;

// A failed stand-in operation: the Windows error code it reports and what failed.
struct Failure {
  std::uint32_t code = 0;
  std::string detail;
};
template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(std::uint32_t code, std::string detail = {}) {
  return std::unexpected(Failure{code, std::move(detail)});
}

// The document in <state>/<file>; a missing or empty file reads as an empty object.
Outcome<Json> read_state(std::string_view file);

// Hands the document in <state>/<file> to `change` under an exclusive lock and
// writes it back when `change` succeeded and altered it.
Outcome<void> update_state(std::string_view file, const std::function<Outcome<void>(Json&)>& change);

}  // namespace winsim
