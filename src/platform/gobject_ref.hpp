// Owned references to GLib objects: a unique_ptr that gives its reference back with the
// object's own release function when it goes out of scope, so no path forgets an unref.
//
//   GObjectRef<WebKitWebContext> context = adopt_ref(webkit_web_context_new());  // (transfer full)
//   GObjectRef<JSCContext> kept = add_ref(jsc_value_get_context(value));        // (transfer none)
//   Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(data, size));
//   GText text(jsc_value_to_string(value));
#pragma once

#include <glib-object.h>

#include <memory>

namespace platform {

// Calls `Release` on the pointer it is given.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

// A boxed or plain GLib value released with its own function (g_bytes_unref, g_free, ...).
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// One reference to a GObject.
template <typename T>
using GObjectRef = Owned<T, g_object_unref>;

// A string GLib allocated for the caller.
using GText = Owned<char, g_free>;

// Takes over a reference the caller already owns: a constructor's result, a (transfer full)
// return value. A floating reference is made a real one first.
template <typename T>
GObjectRef<T> adopt_ref(T* object) {
  if (object && g_object_is_floating(object)) g_object_ref_sink(object);
  return GObjectRef<T>(object);
}

// A reference of its own to an object someone else holds.
template <typename T>
GObjectRef<T> add_ref(T* object) {
  if (object) g_object_ref(object);
  return GObjectRef<T>(object);
}

}  // namespace platform
