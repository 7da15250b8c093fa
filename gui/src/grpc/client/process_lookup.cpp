/*
 * Reads the whole process table into one buffer, enlarging it until the table fits, then walks the
 * records for the id, so that an unreadable table is an error and an unknown id an empty optional.
 */
#include "grpc/client/process_lookup.hpp"

#include <windows.h>
#include <winternl.h>
#include <ntstatus.h>

#include <fmt/format.h>

#include <vector>

#include "base/utf16_wide.hpp"

namespace halvane::gui {

Result<std::optional<ProcessListing>> find_process(std::uint32_t pid) {
  // 8-byte units keep the records aligned.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  NTSTATUS status = STATUS_INFO_LENGTH_MISMATCH;
  // The preset status lets the first pass run; after eight mismatches the loop gives up and the
  // check below reports the failure.
  for (int attempt = 0; attempt < 8 && status == STATUS_INFO_LENGTH_MISMATCH; ++attempt) {
    ULONG needed = 0;
    status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)), &needed);
    // The table may grow between two calls: leave room for more.
    if (status == STATUS_INFO_LENGTH_MISMATCH) buffer.resize((needed + 16 * 1024) / sizeof(std::uint64_t) + 1);
  }
  if (!NT_SUCCESS(status))
    return fail("cannot read the process table", fmt::format("NTSTATUS {:#010x}", static_cast<std::uint32_t>(status)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    if (reinterpret_cast<std::uintptr_t>(record->UniqueProcessId) == pid) {
      std::string name;
      // The buffer pointer can be null, which leaves the name empty. Length counts bytes, hence
      // the division.
      if (record->ImageName.Buffer != nullptr)
        name = utf16::to_utf8_from(
            std::basic_string_view<WCHAR>(record->ImageName.Buffer, record->ImageName.Length / sizeof(WCHAR)));
      return ProcessListing{std::move(name), static_cast<std::uint64_t>(record->CreateTime.QuadPart)};
    }
    if (record->NextEntryOffset == 0) return std::nullopt;
    // The offset is relative to the current record, and zero marks the last one.
    offset += record->NextEntryOffset;
  }
}

}  // namespace halvane::gui
