/*
 * Classifies operating-system error numbers into named kinds and builds the application's error
 * values. io_kind_for_errno and io_kind_for_windows_code map codes onto one shared set of kind
 * names, with Uncategorized for anything unlisted. IoError::from_errno and from_error_code use the
 * errno table to fill an IoError, and app_error_from_io folds that IoError's code and kind into an
 * AppError's details. The remaining builders make AppError values with fixed or caller-given codes
 * and messages.
 */
#include "core/app_error.hpp"

#include <cerrno>
#include <cstring>

namespace qv {

// Several values share a kind, EACCES and EPERM both giving PermissionDenied; any value not
// listed, 0 included, gives Uncategorized.
std::string_view io_kind_for_errno(int err) {
  switch (err) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: case EOPNOTSUPP: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EINPROGRESS: return "InProgress";
    case EMFILE: case ENFILE: return "TooManyOpenFiles";
    default: return "Uncategorized";
  }
}

// Numeric Windows error codes mapped onto the same kind names; many numbers fold into TimedOut,
// and any unlisted number gives Uncategorized.
std::string_view io_kind_for_windows_code(int code) {
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return "NotFound";
    case 5: case 10013: return "PermissionDenied";
    case 4: case 10024: return "TooManyOpenFiles";
    case 8: case 14: return "OutOfMemory";
    case 17: return "CrossesDevices";
    case 19: return "ReadOnlyFilesystem";
    case 39: case 112: return "StorageFull";
    case 80: case 183: return "AlreadyExists";
    case 87: case 10022: return "InvalidInput";
    case 109: case 232: case 10058: return "BrokenPipe";
    case 120: return "Unsupported";
    case 121: case 258: case 594: case 995: case 1053: case 1121: case 1460: case 5910: case 7012:
    case 7040: case 8014: case 8226: case 9705: case 10060: case 13805: case 15402: case 15403:
      return "TimedOut";
    case 123: case 161: case 206: return "InvalidFilename";
    case 132: return "NotSeekable";
    case 145: return "DirectoryNotEmpty";
    case 170: return "ResourceBusy";
    case 223: return "FileTooLarge";
    case 267: return "NotADirectory";
    case 336: return "IsADirectory";
    case 1131: return "Deadlock";
    case 1142: return "TooManyLinks";
    case 1231: case 10051: return "NetworkUnreachable";
    case 1232: case 10065: return "HostUnreachable";
    case 1295: case 10069: return "QuotaExceeded";
    case 1921: return "FilesystemLoop";
    case 10035: return "WouldBlock";
    case 10048: return "AddrInUse";
    case 10049: return "AddrNotAvailable";
    case 10050: return "NetworkDown";
    case 10053: return "ConnectionAborted";
    case 10054: return "ConnectionReset";
    case 10057: return "NotConnected";
    case 10061: return "ConnectionRefused";
    default: return "Uncategorized";
  }
}

IoError IoError::from_errno(int err) {
  // The kind comes from the errno table and the text from strerror for the same number.
  return IoError{err, std::string(io_kind_for_errno(err)), std::strerror(err)};
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // Generic and system categories are both read as errno values through from_errno; any other
  // category gets no OS code and the kind Other, keeping only its message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return IoError{std::nullopt, "Other", ec.message()};
}

IoError IoError::made(std::string kind, std::string text) {
  // No OS code; kind and text are the caller's own.
  return IoError{std::nullopt, std::move(kind), std::move(text)};
}

AppError app_error(std::string_view code, std::string_view message, bool retryable) {
  // No details are attached; the variants below or set_error_details supply them.
  return AppError{std::string(code), std::string(message), retryable, std::nullopt};
}

AppError app_error_with_message(std::string_view code, std::string message, bool retryable) {
  return AppError{std::string(code), std::move(message), retryable, std::nullopt};
}

AppError app_error_from_io(std::string_view code, std::string_view message, const IoError& io, bool retryable) {
  nlohmann::json details = nlohmann::json::object();
  // Only the OS code, or null, and the kind go into details; the IoError's text is not copied, so
  // message is the only text carried.
  details["osCode"] = io.os_code ? nlohmann::json(*io.os_code) : nlohmann::json(nullptr);
  details["kind"] = io.kind;
  return AppError{std::string(code), std::string(message), retryable, std::move(details)};
}

AppError app_error_from_errno(std::string_view code, std::string_view message, int err, bool retryable) {
  return app_error_from_io(code, message, IoError::from_errno(err), retryable);
}

AppError database_write_error(std::string database_error) {
  // Fixed code and message, retryable set, with the underlying database error text under
  // databaseError.
  return AppError{"DATABASE_WRITE_FAILED", "本地数据库操作失败，真实文件未被标记为成功。", true,
                  nlohmann::json{{"databaseError", std::move(database_error)}}};
}

AppError temp_write_error(std::string zip_error) {
  // Same shape for a failed Office package write, with the zip error under zipError.
  return AppError{"TEMP_WRITE_FAILED", "创建 Office 文件包失败，未生成正式文件。", true,
                  nlohmann::json{{"zipError", std::move(zip_error)}}};
}

AppError set_error_details(AppError error, nlohmann::json details) {
  // Replaces any existing details rather than merging them.
  error.details = std::move(details);
  return error;
}

}  // namespace qv
