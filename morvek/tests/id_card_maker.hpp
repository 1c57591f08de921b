// Photographs of made-up identity cards, drawn from a seed: random common names and
// valid numbers on the portrait side, the emblem side beside it, and the ways users
// photograph them (flat scans, tilted scans, photos on a desk or in a hand, in
// perspective, under uneven light, sizes, blur, noise, JPEG or PNG, the sides in
// either order). The same seed always draws the same photographs. Used by the recognition tests and bench/ocr.
#pragma once

#include <cstdint>
#include <string>

namespace morvek_test {

enum class Shot { FlatScan, TiltedScan, Desk, Hand };

// What a photograph holds; every field left at its default is drawn from the seed.
struct CardLook {
  int shot = -1;           // a Shot, or -1
  int width = 0;           // of the photograph in pixels, 0: 800 to 4000
  double angle = 1e9;      // degrees the card is turned, 1e9: by the shot
  double fill = 0;         // the card's share of the photograph's width, 0: by the shot
  int back_first = -1;     // 1: the emblem side handed as the front
  int two_cards = 0;       // 1: a second card beside the first in each photograph
  int png = -1;            // 1: PNG, 0: JPEG
  int clean = 0;           // 1: no blur and no noise
  double tilt = -1;        // degrees the card leans from facing the camera, -1: by the shot
  double shadow = -1;      // depth of a shadow across the middle of the photograph, -1: by the shot
};

struct CardPhotos {
  std::string front, back;  // encoded images, in the order the user handed them
  std::string name, number;
  std::string what;  // a short description for failure messages
};

CardPhotos make_card_photos(uint32_t seed, const CardLook &look = {});

// A photograph of a printed page of Chinese text with numbers in it, no card.
std::string make_text_photo(uint32_t seed);

}  // namespace morvek_test
