#pragma once
// Workspace backups: one ".qvbackup" ZIP archive holding a consistent copy of the
// database, every folder and regular file of the workspace (of the hidden data folder
// only its attachments) and a manifest with the SHA-256 of each stored file; each
// finished archive is a row of backup_records.
//
// Symbolic links are never followed nor stored, the backup folder itself is never
// walked into (so an archive never holds itself or earlier backups), and an archive
// the restore would refuse (sizes, entry count, names) fails here with a clear error
// instead of being reported "ready". A failed backup removes what it had written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/backup_archive.hpp"
#include "storage/database.hpp"

namespace qv::storage {

namespace fs = std::filesystem;

// The schema version this program writes into its backups.
inline constexpr std::int64_t backup_schema_version = 21;

struct BackupRecord {
  std::string id;
  std::string backup_type;
  std::string file_path;
  std::string created_at;
  std::int64_t size_bytes = 0;
  std::int64_t schema_version = backup_schema_version;
  std::string status = "ready";
  std::string checksum;
  std::int64_t managed_file_count = 0;
  std::int64_t external_reference_count = 0;

  bool operator==(const BackupRecord&) const = default;
};

void write_backup_record(std::string& out, const BackupRecord& r);
void write_backup_record_list(std::string& out, const std::vector<BackupRecord>& records);

struct BackupOptions {
  ArchiveLimits limits;
  unsigned threads = 0;  // compression workers; 0: one per core, at most 8
};

// Writes the archive of the workspace at `root` into `backup_folder` (created when
// missing; the caller has authorised it), records it and returns the record.
Result<BackupRecord> create_backup(const fs::path& root, Database& db, const fs::path& backup_folder,
                                   std::string_view backup_type, const BackupOptions& options = {});

// A consistent copy of the live database in a separate SQLite file, made with the
// online backup interface under the connection lock.
Status snapshot_database(Database& db, const fs::path& destination);

// Every row of backup_records, newest first.
Result<std::vector<BackupRecord>> list_backups(Database& db);
Result<std::vector<BackupRecord>> list_backups(Connection& c);

// Adds rows of backup_records (an existing id is left as it is).
Status insert_backup_records(Connection& c, const std::vector<BackupRecord>& records);

}  // namespace qv::storage
