#include "base/spawn.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "base/command_line.hpp"
#include "base/last_error.hpp"
#include "base/utf16_wide.hpp"

namespace halvane::process {
namespace {

// The job every child joins. Nothing closes it: when this process ends, for
// whatever reason, the system closes it and ends the children with it.
struct DaemonJob {
  HANDLE handle = nullptr;
  std::string error;
};

DaemonJob make_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return {nullptr, last_error_text()};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    DaemonJob failed{nullptr, last_error_text()};
    CloseHandle(job);
    return failed;
  }
  return {job, {}};
}

const DaemonJob& daemon_job() {
  static const DaemonJob job = make_job();
  return job;
}

// An inheritable copy of `handle`, for the child's handle list; the caller's stays as it was.
Result<UniqueHandle> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return fail(last_error_text());
  return UniqueHandle(copy);
}

Result<UniqueHandle> null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.valid()) return fail(last_error_text());
  return device;
}

Result<UniqueHandle> child_end(const ChildStream& stream, DWORD own_standard_handle) {
  if (stream.kind == ChildStream::Kind::Handle) return inheritable_copy(stream.handle);
  if (stream.kind == ChildStream::Kind::Inherit) {
    // A process without a console (a service) has no standard handle to pass on.
    const HANDLE own = GetStdHandle(own_standard_handle);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) return inheritable_copy(own);
  }
  return null_device(GENERIC_WRITE);
}

// The first '=' after the name's first character: Windows keeps the current
// folder of each drive under names such as "=C:".
std::wstring_view variable_name(std::wstring_view entry) {
  return entry.substr(0, std::min(entry.find(L'=', 1), entry.size()));
}

// The environment block: "NAME=value" entries, each ending in a NUL, sorted by
// name without regard to case as Windows expects, and one more NUL at the end.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : environment) entries.push_back(utf16::from_utf8_as<wchar_t>(entry));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view name_a = variable_name(a);
    const std::wstring_view name_b = variable_name(b);
    return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// An attribute list that lets the child inherit `handles` and nothing else.
Result<AttributeList> handle_list(HANDLE* handles, std::size_t count) {
  SIZE_T size = 0;
  (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]);
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    const std::string error = last_error_text();
    delete[] reinterpret_cast<char*>(list);
    return fail(error);
  }
  AttributeList owned(list);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr,
                                 nullptr))
    return fail(last_error_text());
  return owned;
}

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  const DaemonJob& job = daemon_job();
  if (job.handle == nullptr) return fail("Failed to create the job for child processes", job.error);
  Result<std::string> command_line = windows_command_line(request.argv0, request.args);
  if (!command_line) return std::unexpected(command_line.error());
  std::wstring command_line_text = utf16::from_utf8_as<wchar_t>(*command_line);

  Result<UniqueHandle> in = null_device(GENERIC_READ);
  if (!in) return std::unexpected(in.error());
  Result<UniqueHandle> out = child_end(request.out, STD_OUTPUT_HANDLE);
  if (!out) return std::unexpected(out.error());
  Result<UniqueHandle> err = child_end(request.err, STD_ERROR_HANDLE);
  if (!err) return std::unexpected(err.error());
  HANDLE inherited[] = {in->get(), out->get(), err->get()};
  Result<AttributeList> attributes = handle_list(inherited, std::size(inherited));
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->get();
  startup.StartupInfo.hStdOutput = out->get();
  startup.StartupInfo.hStdError = err->get();
  startup.lpAttributeList = attributes->get();

  std::wstring environment;
  if (request.environment != nullptr) environment = environment_block(*request.environment);
  // Suspended until it is in the job, so that nothing it starts can escape the job.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (request.hide_window) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(request.executable.c_str(), command_line_text.data(), nullptr, nullptr, TRUE, flags,
                      request.environment != nullptr ? environment.data() : nullptr,
                      request.working_dir ? request.working_dir->c_str() : nullptr, &startup.StartupInfo, &started))
    return fail(last_error_text());
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  if (!AssignProcessToJobObject(job.handle, process.get())) {
    const std::string error = last_error_text();
    (void)TerminateProcess(process.get(), kKilledExitCode);
    (void)WaitForSingleObject(process.get(), INFINITE);
    return fail("Failed to place the process in the job", error);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string error = last_error_text();
    (void)TerminateProcess(process.get(), kKilledExitCode);
    (void)WaitForSingleObject(process.get(), INFINITE);
    return fail(error);
  }
  return SpawnedChild{started.dwProcessId, std::move(process)};
}

}  // namespace halvane::process
