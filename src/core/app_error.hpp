#pragma once
// The error record every fallible operation of the back end ends with.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace qv {

struct AppError {
  std::string code;
  std::string message;
  bool retryable = false;
  // Always a JSON object when present.
  std::optional<nlohmann::json> details;

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// An operating-system or input/output error: an errno value, or none when the
// program or a library made the error itself, and the category it was made with.
struct IoError {
  std::optional<int> os_code;
  std::string kind;  // one of the category names, e.g. "NotFound"
  std::string text;  // descriptive text, for logs

  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
  static IoError made(std::string kind, std::string text = {});
};

// Category of an errno value ("NotFound", "PermissionDenied", ...); "Uncategorized" when unlisted.
std::string_view io_kind_for_errno(int err);
// Category of a Windows error code, for data that carries one (kept for stored files and phones).
std::string_view io_kind_for_windows_code(int code);

AppError app_error(std::string_view code, std::string_view message, bool retryable);
AppError app_error_with_message(std::string_view code, std::string message, bool retryable);
AppError app_error_from_io(std::string_view code, std::string_view message, const IoError& io, bool retryable);
AppError app_error_from_errno(std::string_view code, std::string_view message, int err, bool retryable);
// A database step failed: `database_error` is the library's own descriptive text.
AppError database_write_error(std::string database_error);
// The ZIP package writer failed: `zip_error` is its own descriptive text.
AppError temp_write_error(std::string zip_error);
// The same error with its details replaced (earlier details dropped).
AppError set_error_details(AppError error, nlohmann::json details);

}  // namespace qv
