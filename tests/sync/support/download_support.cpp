/*
 * Test helpers for reading from the sync server as a paired phone. They provide a percent-encoder
 * for query values and a fixture that pairs one phone when it is built and sends that phone's
 * authenticated GET requests. A writer inserts file rows straight into the workspace database,
 * with every text value quoted as an SQL literal.
 */
#include "sync/support/download_support.hpp"

#include "storage/database.hpp"

namespace qv::sync::testing {

namespace {
// Wraps s in single quotes and doubles each quote inside, so O'Brien becomes 'O''Brien'.
std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
}  // namespace

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble: byte 0xE6 gives c>>4 = 14 and c&15 = 6, so %E6, and a
      // space gives %20.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

PhoneReadFixture::PhoneReadFixture() { secret_ = pair_phone("phone-read"); }

WireReply PhoneReadFixture::get(const std::string& target) {
  return send(request_text("GET", target, device_headers("phone-read", secret_)));
}

void PhoneReadFixture::add_file_record(const std::string& id, const std::filesystem::path& path,
                                       const std::string& owner_type, const std::string& owner_id,
                                       const std::string& status, bool directory, long long size) {
  // The connection stays locked while the insert runs, and a failed lock or a failed insert stops
  // the test.
  auto c = workspace_->database->lock();
  ASSERT_TRUE(c.has_value());
  const std::string sql =
      "INSERT INTO file_records(id, source_type, absolute_path, file_name, size_bytes, owner_type, owner_id, status, "
      "is_directory, created_at, updated_at) VALUES(" +
      sql_text(id) + ", 'workspace', " + sql_text(path.string()) + ", " + sql_text(path.filename().string()) + ", " +
      (size < 0 ? std::string("NULL") : std::to_string(size)) + ", " + sql_text(owner_type) + ", " +
      sql_text(owner_id) + ", " + sql_text(status) + ", " + (directory ? "1" : "0") +
      ", '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')";
  auto done = c->exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message;
}

}  // namespace qv::sync::testing
