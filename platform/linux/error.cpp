// Last-error value and the English texts of the Win32 codes the service can meet.

#include "platform/error.h"

#include <string.h>

#include <cerrno>
#include <unordered_map>

namespace platform {
namespace {

// One value for each thread, so a failure on one thread cannot overwrite the code another thread
// is about to read.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Texts are stored without a line ending because system_message appends it; a code listed twice
// would keep only one of its texts.
const std::unordered_map<DWORD, const char*>& message_table() {
  // Built once on the first call, with concurrent first callers waiting for it, and only read
  // afterwards, so lookups need no lock.
  static const std::unordered_map<DWORD, const char*> table = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_INVALID_DATA, "The data is invalid."},
      {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {ERROR_NOT_READY, "The device is not ready."},
      {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
      {ERROR_READ_FAULT, "The system cannot read from the specified device."},
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
      {ERROR_HANDLE_EOF, "Reached the end of the file."},
      {ERROR_PRINT_CANCELLED, "Your file waiting to be printed was deleted."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_BROKEN_PIPE, "The pipe has been ended."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
      {ERROR_BUSY, "The requested resource is in use."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {ERROR_MORE_DATA, "More data is available."},
      {WAIT_TIMEOUT_ERROR, "The wait operation timed out."},
      {ERROR_NO_MORE_ITEMS, "No more data is available."},
      {ERROR_DIRECTORY, "The directory name is invalid."},
      {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
      {ERROR_OPERATION_ABORTED,
       "The I/O operation has been aborted because of either a thread exit or an application request."},
      {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
      {ERROR_NOACCESS, "Invalid access to memory location."},
      {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
      {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
      {ERROR_NOT_FOUND, "Element not found."},
      {ERROR_CANCELLED, "The operation was canceled by the user."},
      {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
      {ERROR_NETWORK_UNREACHABLE, "The network location cannot be reached."},
      {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
      {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
      {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
      {ERROR_INVALID_CURSOR_HANDLE, "Invalid cursor handle."},
      {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
      {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
      {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
      {ERROR_UNKNOWN_PRINTER_DRIVER, "The printer driver is unknown."},
      {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
      {ERROR_PRINTER_ALREADY_EXISTS, "The printer already exists."},
      {ERROR_INVALID_PRINTER_COMMAND, "The printer command is invalid."},
      {ERROR_PRINTER_DELETED, "The specified printer has been deleted."},
      {ERROR_INVALID_PRINTER_STATE, "The state of the printer is invalid."},
      {ERROR_SPOOL_FILE_NOT_FOUND, "The spool file was not found."},
      {ERROR_INVALID_STATE, "The group or resource is not in the correct state to perform the requested operation."},
      {ERROR_NO_ASSOCIATION, "No application is associated with the specified file for this operation."},
  };
  return table;
}

}  // namespace

// The value outlives later successes: functions such as file::read set it on failure and leave it
// alone when they succeed, so it means something only straight after a reported failure.
DWORD last_error() noexcept { return t_last_error; }

void set_last_error(DWORD code) noexcept { t_last_error = code; }

// Only translates, touching neither errno nor the thread's last error. Several errno values share
// one code, so for those the original number cannot be recovered from the result.
DWORD error_from_errno(int err) noexcept {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // The kernel reports ENOENT for a missing directory within the path as well, so /missing/file
    // also ends up here; ENOTDIR is for a path component that exists but is not a directory.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_GEN_FAILURE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    // Linux gives ENOTSUP and EOPNOTSUPP the same number, so this covers both and a second label
    // would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_DIRECTORY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EFAULT: return ERROR_NOACCESS;
    // EWOULDBLOCK is the same number on Linux, so a non-blocking call that would have to wait
    // reports busy too; file::try_lock tests for it first to give a different code.
    case EAGAIN: return ERROR_BUSY;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    // Numbers without a case go through errno_code instead of collapsing into one general error;
    // ELOOP is one, unless open_path has already turned it into ERROR_ACCESS_DENIED.
    default: return errno_code(err);
  }
}

// Takes the number as an argument so that a caller can save errno before a clean-up call such as
// close, which may overwrite it; zero stores ERROR_SUCCESS.
DWORD set_last_error_from_errno(int err) noexcept {
  DWORD code = error_from_errno(err);
  set_last_error(code);
  return code;
}

// Tells two kinds of code apart by the upper 16 bits: ERRNO_CODE_FLAG there means the lower 16
// hold an errno number, anything else is looked up in the table. An unknown code gives nullopt and
// leaves the last error as it was.
std::optional<std::string> system_message(DWORD code) {
  if ((code & ~DWORD{0xFFFF}) == ERRNO_CODE_FLAG) {
    // The C library's English text, whatever the locale.
    const char* text = ::strerrordesc_np(static_cast<int>(code & 0xFFFF));
    if (text == nullptr) return std::nullopt;
    // The C library's text has no full stop, so low bits of 2 give "No such file or directory."
    // plus the line ending, in the shape of the table's messages.
    return std::string(text) + ".\r\n";
  }
  const auto& table = message_table();
  auto it = table.find(code);
  if (it == table.end()) return std::nullopt;
  return std::string(it->second) + "\r\n";
}

}  // namespace platform
