// Reading the name and the identity number from photographs of a second-generation
// resident identity card.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::ocr {

struct IdCard {
  std::string name;
  std::string number;  // 18 characters, the check character upper case
};

// ISO 7064 MOD 11-2 over the first 17 digits, with a plausible birth date.
bool valid_id_number(std::string_view number);

// Lines of recognised text → the card's fields, or nullopt.
std::optional<IdCard> fields_from_lines(const std::string &text);

// Recognises one encoded image (JPEG or PNG bytes); nullopt when no card is found.
// Throws Failure when the bytes are not an image or the recogniser cannot start.
std::optional<IdCard> recognise(std::string_view image_bytes);

}  // namespace morvek::ocr
