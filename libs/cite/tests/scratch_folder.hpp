#pragma once

// The names the open library's session tests take from here; other tests
// include vesk/testing/scratch_folder.hpp and vesk/testing/environment.hpp.
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite::testing {

using ScopedEnvironment = vesk::testing::EnvironmentWithoutPlaces;
using vesk::testing::FileNames;
using vesk::testing::ReadBytes;
using vesk::testing::ScratchFolder;
using vesk::testing::WriteBytes;

}  // namespace vesk::cite::testing
