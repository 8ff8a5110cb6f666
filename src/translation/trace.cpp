/*
 * Builds prefix, message and newline in one buffer, writes it with a single call and flushes it at
 * once.
 */
#include "translation/trace.hpp"

#include <cstdio>
#include <string>

namespace translation {

void trace(std::string_view message) {
  std::string line;
  line.reserve(kTracePrefix.size() + message.size() + 1);
  line.append(kTracePrefix).append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace translation
