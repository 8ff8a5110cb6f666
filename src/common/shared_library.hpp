// System libraries opened on first use instead of linked. A library that every process would
// load at start (libcurl and the TLS libraries behind it, libsodium) costs each short `velmora`
// command its start-up time, though only a translation or an update needs it.
//
// Libraries are found by their soname along the loader's usual search path, never by a path
// made from the executable's folder, and stay loaded for the life of the process.
#pragma once

#include <type_traits>

#include "common/result.hpp"

namespace common {

// The handle of the system library `soname`, or "could not load <what>: <loader message>".
Result<void*> open_system_library(const char* soname, const char* what);

// Points `fn` at the symbol `name` of `handle`; false when the library lacks it.
template <class Fn>
requires std::is_function_v<Fn>
bool bind_symbol(void* handle, Fn*& fn, const char* name);

// The dynamic loader's last message as lossy UTF-8 text, or "unknown dlopen error" when it has
// none.
std::string last_dlopen_error();

void* find_symbol(void* handle, const char* name);

template <class Fn>
requires std::is_function_v<Fn>
bool bind_symbol(void* handle, Fn*& fn, const char* name) {
  fn = reinterpret_cast<Fn*>(find_symbol(handle, name));
  return fn != nullptr;
}

}  // namespace common
