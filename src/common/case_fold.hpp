// Lower-casing for hot loops: the same result as common::to_lower, written into a buffer the
// caller reuses, so searching thousands of chunks neither allocates per chunk nor goes through
// UTF-16. ASCII runs are folded eight bytes at a time and CJK characters (which have no case)
// are copied as they are; the few characters whose full lower-case form depends on context
// send the whole text through ICU.
#pragma once

#include <string>
#include <string_view>

namespace common {

// out = to_lower(text). `out` is cleared first; its capacity is kept.
void to_lower_into(std::string& out, std::string_view text);

}  // namespace common
