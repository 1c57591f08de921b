// Standard base64 (RFC 4648, with padding) for the bodies that cross the C interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek {

std::string base64_encode(std::string_view bytes);
// Strict decoding; ASCII whitespace (line breaks of wrapped text) is skipped, missing
// trailing padding is accepted. nullopt for any other character or a bad length.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace morvek
