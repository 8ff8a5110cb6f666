// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not canonical base64: another alphabet, white space, missing or
// misplaced padding, or bits left over after the last byte.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace common
