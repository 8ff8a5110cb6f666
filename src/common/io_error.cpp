/*
 * Turns an errno value into glibc's untranslated description followed by the number; error codes
 * of the system or generic category take the same route, and others give their own message.
 */
#include "common/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace common {

std::string io_error_text(int errnum) {
  const char* description = strerrordesc_np(errnum);
  std::string text = description ? description : "Unknown error";
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_error_text(ec.value());
  return ec.message();
}

std::string last_io_error_text() { return io_error_text(errno); }

}  // namespace common
