/*
 * Wraps the dynamic loader's open, symbol lookup and error calls, turning a failed open into a
 * Result text.
 */
#include "common/shared_library.hpp"

#include <dlfcn.h>

#include "common/text.hpp"

namespace common {

Result<void*> open_system_library(const char* soname, const char* what) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string("could not load ") + what + ": " + last_dlopen_error());
  return handle;
}

void* find_symbol(void* handle, const char* name) { return ::dlsym(handle, name); }

std::string last_dlopen_error() {
  // Reading the message also clears it, so a second call in a row finds none.
  const char* message = ::dlerror();
  if (!message) return "unknown dlopen error";
  return lossy_utf8(message);
}

}  // namespace common
