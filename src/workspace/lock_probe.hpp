#pragma once
// Whether the files of a path can be changed right now, asked before a delete,
// rename or move so that it does not fail half-way.
//
// Linux has no sharing modes, so "held by another program" means: the file cannot be
// opened for reading and writing, or another open file holds a lock on it (a POSIX or
// open-file-description record lock, a flock lock, or a lease). A program that keeps
// a file open without locking it is not seen.
#include <filesystem>
#include <string>

#include "core/app_error.hpp"

namespace qv::workspace {

struct FileAccessAssessment {
  bool can_modify_now = false;
  bool os_lock_detected = false;
  bool permission_denied = false;
  bool office_lock_file_signal = false;
  std::string message;
};

// {"canModifyNow","osLockDetected","permissionDenied","officeLockFileSignal","message"}.
void append_file_access_assessment(std::string& out, const FileAccessAssessment& assessment);
std::string file_access_assessment_json(const FileAccessAssessment& assessment);

// One file: opened for reading and writing (never created or truncated), checked for
// locks held by others, closed again. FILE_IN_USE or PERMISSION_DENIED.
Status probe_file_writable(const std::filesystem::path& path);

// A file, or every regular file below a folder (links inside it are not followed),
// one after another; the first failure is the answer.
Status probe_path_writable(const std::filesystem::path& path);

// The report for the interface; never fails.
FileAccessAssessment assess_file_lock(const std::filesystem::path& path);

}  // namespace qv::workspace
