#pragma once
// The migration scripts of this folder, compiled into the program.
#include <cstddef>
#include <string_view>

namespace qv::storage::sql {

// The text of the script file `name` (for example "001_p0_minimum.sql"); empty when
// there is no such file.
std::string_view embedded_script(std::string_view name);
std::size_t embedded_script_count();

}  // namespace qv::storage::sql
