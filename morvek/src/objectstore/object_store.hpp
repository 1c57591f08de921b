// The maker's object store over HTTP: PUT, GET and DELETE of <writeBase><object name>
// with HTTP basic auth, address and credential from the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::objectstore {

// "a/b/c.png" → "a/b/c.png" with every segment percent-encoded; throws Failure for an
// empty name, a leading "/", an empty, "." or ".." segment, a backslash or a control
// character.
std::string encode_object_name(std::string_view name);

// Stores the bytes; false when the store refuses or cannot be reached in time.
bool put(std::string_view name, std::string_view bytes);
// The object's bytes; nullopt when it does not exist or cannot be fetched.
std::optional<std::string> get(std::string_view name);
// True when the object no longer exists afterwards (deleted, or was absent).
bool remove(std::string_view name);

}  // namespace morvek::objectstore
