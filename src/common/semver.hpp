// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+". Precedence compares the three numbers, then ranks a
// pre-release below its release and compares pre-release identifiers one by one (numeric ones
// as numbers and below alphanumeric ones, a shorter list first when all else is equal); build
// metadata never counts.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace common {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};

// Refuses anything the grammar does not allow (a leading "v", leading zeros, empty
// identifiers, white space) with "invalid semantic version: <text>".
Result<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace common
