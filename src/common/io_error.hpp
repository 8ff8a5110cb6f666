// The text of an operating-system failure: "<description> (os error N)". Every module reports
// file-system failures through these so the texts match wherever they surface.
#pragma once

#include <string>
#include <system_error>

namespace common {

inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

std::string io_error_text(int errnum);
std::string io_error_text(const std::error_code& ec);
// The text for the current errno.
std::string last_io_error_text();

}  // namespace common
