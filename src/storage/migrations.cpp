/*
 * Builds the fixed table of schema scripts once and runs any list of scripts in order, each inside
 * its own transaction. Inside that transaction a guard column can skip the main SQL, while the
 * every-open SQL still runs.
 */
#include "storage/migrations.hpp"

#include <array>
#include <string>

#include "storage/sql/embedded_sql.hpp"

namespace qv::storage {

namespace {

std::string_view script(std::string_view file) { return sql::embedded_script(file); }

// Orders 10 and 18 have no version or name. Seven entries carry a guard table and column, and only
// order 9 has every-open SQL.
std::array<MigrationScript, 21> make_builtin() {
  return {{
      {1, 1, "p0_minimum", {}, {}, script("001_p0_minimum.sql"), {}},
      {2, 2, "p0_office_preferences", {}, {}, script("002_p0_office_preferences.sql"), {}},
      {3, 3, "p0_performance_prototype", {}, {}, script("003_p0_performance_prototype.sql"), {}},
      {4, 4, "p0_ai_prototype", {}, {}, script("004_p0_ai_prototype.sql"), {}},
      {5, 5, "phase1_product_model", {}, {}, script("005_phase1_product_model.sql"), {}},
      {6, 6, "phase2_local_workflow", {}, {}, script("006_phase2_local_workflow.sql"), {}},
      {7, 7, "phase3_ai_assistant", {}, {}, script("007_phase3_ai_assistant.sql"), {}},
      {8, 8, "rc2_functional_completion", {}, {}, script("008_rc2_functional_completion.sql"), {}},
      {9, 9, "rc2_round1_closure", "personal_notes", "title", script("009_rc2_round1_closure.sql"),
       script("009_rc2_round1_closure.every_open.sql")},
      {10, std::nullopt, {}, {}, {}, script("010_personal_profile.sql"), {}},
      {11, 11, "meeting_research", {}, {}, script("011_meeting_research.sql"), {}},
      {12, 12, "notification_category", "notifications", "category", script("012_notification_category.sql"), {}},
      {13, 13, "personal_profile_contract", "personal_profile", "identity_notice_seen",
       script("013_personal_profile_contract.sql"), {}},
      {14, 14, "schedule_repository", {}, {}, script("014_schedule_repository.sql"), {}},
      {15, 15, "personal_profile_center", "personal_profile", "common_info_json",
       script("015_personal_profile_center.sql"), {}},
      {16, 16, "student_awards", "personal_profile", "student_experiences_json", script("016_student_awards.sql"), {}},
      {17, 17, "greeting_quotes_100", {}, {}, script("017_greeting_quotes_100.sql"), {}},
      {18, std::nullopt, {}, {}, {}, script("018_non_teaching_records.sql"), {}},
      {19, 19, "rs1_import_cleanup", {}, {}, script("019_rs1_import_cleanup.sql"), {}},
      {20, 20, "rs10_backup_metadata", "backup_records", "managed_file_count", script("020_rs10_backup_metadata.sql"),
       {}},
      {21, 21, "ai_specialist_conversations", "ai_saved_conversations", "specialist_id",
       script("021_ai_specialist_conversations.sql"), {}},
  }};
}

Status run_script(Connection& c, const MigrationScript& s, int fail_in_order) {
  return c.transaction([&](Connection& tx) -> Status {
    bool skip = false;
    // The guard is read inside the transaction, so the decision and the script see the same
    // schema.
    if (!s.guard_table.empty()) {
      auto present = has_column(tx, s.guard_table, s.guard_column);
      if (!present) return fail(present.error());
      skip = *present;
    }
    if (!skip) {
      if (auto r = tx.exec(s.sql); !r) return r;
    }
    // This runs whether or not the guard skipped the main SQL.
    if (!s.every_open_sql.empty()) {
      if (auto r = tx.exec(s.every_open_sql); !r) return r;
    }
    // The injected statement runs after both scripts in the same transaction, so its failure also
    // undoes them.
    if (fail_in_order == s.order) {
      if (auto r = tx.exec("SELECT * FROM qv_injected_migration_failure"); !r) return r;
    }
    return {};
  });
}

}  // namespace

// The static local is built on the first call and lives for the whole program. The returned span
// therefore never dangles.
std::span<const MigrationScript> builtin_migrations() {
  static const auto scripts = make_builtin();
  return scripts;
}

// Scripts before a failing one stay committed, and no later script runs.
Status run_migrations(Connection& c, const MigrationOptions& options) {
  for (const auto& s : options.scripts) {
    if (auto r = run_script(c, s, options.fail_in_order); !r) return r;
  }
  return {};
}

}  // namespace qv::storage
