/*
 * Answers a process-information query from the simulated process table. The entry point returns an
 * injected fault first if there is one, then refuses classes other than SystemProcessInformation
 * and leaves the rest to query_processes. That builds all rows to learn the total size before it
 * touches the buffer, then writes each record with its name right behind it. Both passes take
 * their sizes from record_size, so the reported size and the offsets agree.
 */
#include <cstring>
#include <string>
#include <vector>

#include "winsim/faults.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"
#include "winternl.h"
#include "ntstatus.h"

namespace {

constexpr size_t kAlignment = 8;

size_t aligned(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

struct Row {
  winsim::ProcessEntry entry;
  std::u16string name;
};

// The bytes one record and its name take in the buffer.
size_t record_size(const Row& row) {
  // The + 1 leaves room for the terminating NUL: "a.exe" takes (5 + 1) * 2 = 12 bytes, rounded up
  // to 16, so the next record starts aligned.
  return sizeof(SYSTEM_PROCESS_INFORMATION) + aligned((row.name.size() + 1) * sizeof(WCHAR));
}

NTSTATUS query_processes(PVOID buffer, ULONG length, PULONG return_length) {
  std::vector<Row> rows;
  size_t needed = 0;
  for (auto& entry : winsim::process_table(winsim::TableScope::Listed)) {
    Row row{std::move(entry), {}};
    row.name = winsim::to_utf16(row.entry.image_name);
    needed += record_size(row);
    rows.push_back(std::move(row));
  }
  // Set before the checks, so a caller can ask with a null buffer and length 0, then call again
  // with enough room.
  if (return_length != nullptr) *return_length = static_cast<ULONG>(needed);
  if (needed > length) return STATUS_INFO_LENGTH_MISMATCH;
  if (buffer == nullptr) return STATUS_ACCESS_VIOLATION;

  auto* bytes = static_cast<unsigned char*>(buffer);
  // The zeroes also terminate the names, which are copied below without a NUL.
  std::memset(bytes, 0, needed);
  size_t offset = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    auto* record = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    auto* name = reinterpret_cast<WCHAR*>(bytes + offset + sizeof(SYSTEM_PROCESS_INFORMATION));
    std::memcpy(name, row.name.data(), row.name.size() * sizeof(WCHAR));
    // Relative to this record, not to the buffer; 0 marks the last one.
    record->NextEntryOffset = i + 1 < rows.size() ? static_cast<ULONG>(record_size(row)) : 0;
    record->CreateTime.QuadPart = static_cast<LONGLONG>(row.entry.create_time);
    // Lengths are in bytes: 10 for "a.exe", and 12 for MaximumLength, which counts the NUL.
    record->ImageName.Length = static_cast<USHORT>(row.name.size() * sizeof(WCHAR));
    record->ImageName.MaximumLength = static_cast<USHORT>(record->ImageName.Length + sizeof(WCHAR));
    record->ImageName.Buffer = name;
    record->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(row.entry.pid));
    record->InheritedFromUniqueProcessId =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(row.entry.parent_pid));
    offset += record_size(row);
  }
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS WINAPI NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass,
                                                    PVOID SystemInformation, ULONG SystemInformationLength,
                                                    PULONG ReturnLength) {
  if (const auto fault = winsim::injected_fault("NtQuerySystemInformation"))
    return static_cast<NTSTATUS>(*fault);
  if (SystemInformationClass != SystemProcessInformation) return STATUS_NOT_IMPLEMENTED;
  return query_processes(SystemInformation, SystemInformationLength, ReturnLength);
}
