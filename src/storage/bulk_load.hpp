#pragma once
// Bulk load of new file records: for a batch that is large against the table (the
// first index of a tree), dropping the table's secondary indexes and its search
// trigger, inserting, and building the indexes and the search rows afterwards is many
// times faster than a hundred thousand random inserts into eight B-trees and the
// full-text index. The schema afterwards is exactly the one before: every index and
// the trigger are made again from the SQL text sqlite_master held. Everything runs in
// one transaction (a savepoint inside an open one), so an error at any step, or a
// crash, leaves the old tables, rows and schema.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

// Whether a batch of `new_rows` is worth the bulk load on a table whose largest rowid
// is `table_rows`: the batch is large and the table is not larger than it.
bool bulk_load_pays(std::size_t new_rows, std::int64_t table_rows);
// The least batch `bulk_load_pays` accepts; returns the previous value. Tests lower it
// to run the bulk load on a small tree, or raise it to keep the row-by-row path.
std::size_t set_bulk_load_min_rows(std::size_t rows);

// The largest rowid of file_records (0 when empty): what `bulk_load_pays` compares.
Result<std::int64_t> file_records_extent(Connection& c);

// Called after each step of the load with the step's name ("dropped", "inserted",
// "indexed", "searchable"); an error it returns fails the load there. For tests.
using BulkLoadProbe = std::function<Status(std::string_view step)>;

// Stores rows whose ids are new to the table, in the order given, with the columns and
// stamps they carry (status "active"), and the search rows the insert trigger would
// have written for them. True when stored; false, with nothing changed, when the
// search trigger is not the one this load reproduces (the caller then stores the rows
// one by one). An error (a duplicate id, a second active record of a path) rolls
// everything back.
Result<bool> bulk_insert_file_records(Connection& c, std::span<const FileRecord> rows,
                                      const BulkLoadProbe& probe = {});

}  // namespace qv::storage
