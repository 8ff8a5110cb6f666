/*
 * Turns two path macros set at compile time into strings, each built on first call.
 */
#include "support/build_paths.hpp"

namespace testing_support {

const std::string& source_dir() {
  static const std::string dir = VELMORA_SOURCE_DIR;
  return dir;
}

const std::string& velmora_binary() {
  static const std::string binary = VELMORA_BINARY;
  return binary;
}

}  // namespace testing_support
