#pragma once
// A paired phone on the fixture's server that reads with plain GET requests, and a
// file record stored straight into file_records.
#include <string>

#include "sync/support/sync_fixture.hpp"

namespace qv::sync::testing {

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~
std::string url_encode(const std::string& text);

class PhoneReadFixture : public SyncFixture {
 public:
  PhoneReadFixture();
  WireReply get(const std::string& target);
  std::filesystem::path root() const { return workspace_->root; }
  // Adds one row to file_records (size null when negative).
  void add_file_record(const std::string& id, const std::filesystem::path& path, const std::string& owner_type,
                       const std::string& owner_id, const std::string& status = "active", bool directory = false,
                       long long size = 1);

 private:
  std::string secret_;
};

}  // namespace qv::sync::testing
