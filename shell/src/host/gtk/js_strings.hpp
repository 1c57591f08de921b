// Strings of the page's JavaScript, read through JavaScriptCore's GLib interface
// (the same in the window's process and in the page's).
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <string>

namespace quorvant::host {

// A string value's UTF-8. As bytes with their length: a NUL inside must not cut a
// call's name short.
inline std::string string_text(JSCValue *string) {
  GBytes *bytes = jsc_value_to_string_as_bytes(string);
  if (!bytes) return {};
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// A value's `length`, or -1. For a string it is read without turning the string into
// UTF-8: its UTF-16 units, and its UTF-8 is at least as many bytes, so a bound on
// bytes refuses any string over it unread.
inline double length_of(JSCValue *value) {
  JSCValue *length = jsc_value_object_get_property(value, "length");
  const double out = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1.0;
  if (length) g_object_unref(length);
  return out;
}

inline bool within_units(JSCValue *string, std::size_t max_units) {
  const double units = length_of(string);
  return units >= 0 && units <= double(max_units);
}

}  // namespace quorvant::host
