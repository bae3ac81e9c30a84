#pragma once
// The interface packed into the program at build time (generated from ui/dist).
#include "app/assets.hpp"

namespace qv::app {
EmbeddedAssetTable embedded_asset_table();
}  // namespace qv::app
