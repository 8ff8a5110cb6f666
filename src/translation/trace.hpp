// Translation trace lines: "[Velmora Debug] " + message, one line on standard output each.
// They never go to standard error or a file, and never carry an API key.
#pragma once

#include <string_view>

namespace translation {

inline constexpr std::string_view kTracePrefix = "[Velmora Debug] ";

// Writes one whole line at once, so lines of concurrent conversions do not interleave.
void trace(std::string_view message);

}  // namespace translation
