// Where the suites find the source folder and the `velmora` executable of their build. Only
// build_paths.cpp is compiled with these paths, so the suites' own compiles name no folder of
// this clone: compiled one by one (VELMORA_UNITY_TESTS=OFF), a clone in another folder finds
// them in the compiler cache.
#pragma once

#include <string>

namespace testing_support {

const std::string& source_dir();
const std::string& velmora_binary();

}  // namespace testing_support
