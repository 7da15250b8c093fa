/*
 * Gives the English system text for a Windows error code from a fixed table, and a generic
 * sentence with the number for a code the table does not hold. The result is therefore not empty
 * for any code.
 */
#include "winsim/messages.hpp"

#include <map>

#include "winerror.h"

namespace winsim {

// The code is looked up exactly as given, so Win32 errors and HRESULTs share one table and are not
// converted into each other. For example, 0x80070005 wraps ERROR_ACCESS_DENIED but has no entry of
// its own, so it gives "Unknown error (2147942405)."
std::string system_message(std::uint32_t code) {
  // Built on the first call and only read afterwards, so threads can share it. A map built from a
  // list keeps one entry per key: if two rows have the same code, one of them is silently dropped,
  // so look for the value before adding a name. The texts carry no line break at the end, and the
  // %1 in the ERROR_BAD_EXE_FORMAT text is returned as it stands, with no program name put in.
  static const std::map<std::uint32_t, std::string> kMessages = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
      {ERROR_INVALID_DATA, "The data is invalid."},
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
      {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
      {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
      {ERROR_NO_DATA, "The pipe is being closed."},
      {ERROR_MORE_DATA, "More data is available."},
      {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
      {ERROR_SERVICE_REQUEST_TIMEOUT,
       "The service did not respond to the start or control request in a timely fashion."},
      {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
      {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
      {ERROR_SERVICE_DISABLED,
       "The service cannot be started, either because it is disabled or because it has no enabled devices "
       "associated with it."},
      {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
      {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
      {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
      {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
       "The service process could not connect to the service controller."},
      {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the control request."},
      {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
      {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
      {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
      {ERROR_SERVICE_EXISTS, "The specified service already exists."},
      {ERROR_SERVICE_NEVER_STARTED, "No attempts to start the service have been made since the last boot."},
      {ERROR_SERVICE_NOT_IN_EXE,
       "The executable program that this service is configured to run in does not implement the service."},
      {ERROR_NOT_FOUND, "Element not found."},
      {ERROR_OBJECT_ALREADY_EXISTS, "The object already exists."},
      {0x800401F3u, "Invalid class string"},  // CO_E_CLASSSTRING
      {ERROR_INVALID_COMMAND_LINE,
       "Invalid command line argument. Consult the Windows Installer SDK for detailed "
       "command line help."},
  };
  // The text is copied out, so a caller may change its string without touching the table.
  if (auto it = kMessages.find(code); it != kMessages.end()) return it->second;
  // The number is in decimal, even for HRESULTs that are usually written in hex.
  return "Unknown error (" + std::to_string(code) + ").";
}

}  // namespace winsim
