#pragma once
// The shared temporary folder and file helpers of the tests, under this suite's names.
#include "support/test_folder.hpp"

namespace qv::desktop::testing {

using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

}  // namespace qv::desktop::testing
