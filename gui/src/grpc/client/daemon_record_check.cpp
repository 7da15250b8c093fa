/*
 * Decides whether a process is the daemon named in the record file, going from the file's
 * surroundings to its content and then to the live process. Folders and file must first be
 * changeable by administrators only, as nothing read from them counts otherwise. The record's
 * identifier and creation time are then compared with the process table, and the first mismatch is
 * returned as the reason.
 */
#include "grpc/client/daemon_record_check.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iterator>

#include "base/daemon_process_record.hpp"
#include "base/quote.hpp"
#include "grpc/client/admin_only.hpp"
#include "grpc/client/daemon_identity.hpp"
#include "grpc/client/process_lookup.hpp"
#include "known_folders/known_folders.hpp"

namespace halvane::gui {

std::filesystem::path daemon_process_record_path() {
  return known_folders::program_data() / "Halvane" / "run" / std::string(kDaemonProcessFile);
}

Status is_recorded_daemon(std::uint32_t pid, const std::filesystem::path& record, const std::filesystem::path& expected) {
  // The folders first: once none of them can be changed by a user, neither can the record be
  // swapped between its check and its read.
  const std::filesystem::path run = record.parent_path();
  // From the outermost folder inwards: the program-data folder, "Halvane", then "run".
  for (const auto& folder : std::array{run.parent_path().parent_path(), run.parent_path(), run}) {
    if (Status fixed = only_administrators_may_change(folder, PathKind::Folder); !fixed) return fixed;
  }
  if (Status fixed = only_administrators_may_change(record, PathKind::File); !fixed) return fixed;

  std::ifstream in(record, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer without setting the stream's state, so this catches a file that
  // did not open; an empty one goes on to the decoder.
  if (!in.good() && !in.eof()) return fail(fmt::format("cannot read {}", quote_text(record.string())));
  auto named = decode_daemon_process(text);
  if (!named) return fail(fmt::format("{} is no record of the daemon", quote_text(record.string())), named.error());
  if (named->pid != pid) return fail(fmt::format("the daemon's record names process {}", named->pid));

  auto listing = find_process(pid);
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (!*listing) return fail(fmt::format("process {} is not in the process table", pid));
  if ((*listing)->created != named->created)
    return fail(fmt::format("process {} is not the one the daemon's record names: it was created at {}, the "
                            "recorded one at {}",
                            pid, (*listing)->created, named->created));
  // The table gives a file name without its folder, so only the name is compared.
  if (!same_executable((*listing)->image_name, expected.filename()))
    return fail(fmt::format("process {} runs {}", pid, quote_text((*listing)->image_name)));
  return {};
}

}  // namespace halvane::gui
