#include "translation/swift_helper.hpp"

namespace translation {
common::Result<std::string> translate_via_sequoia(std::string_view, std::string_view) {
  return common::fail("not yet");
}
}
