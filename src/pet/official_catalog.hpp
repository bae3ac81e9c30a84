#pragma once
#include <string_view>

namespace qv::pet {

// The official pet catalogue compiled into the program (pretty-printed JSON).
std::string_view official_catalog_text();

}  // namespace qv::pet
