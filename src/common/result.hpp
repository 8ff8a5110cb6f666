// Failures are plain texts that travel unchanged to the user or peer, so every fallible
// operation returns either its value or the text.
#pragma once

#include <expected>
#include <string>

namespace common {

template <class T>
using Result = std::expected<T, std::string>;

// A failure text, for `return fail("...")` in any Result-returning function.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace common
