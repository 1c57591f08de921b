// The identity-card entry point.
#include "morvek.h"

#include "boundary.hpp"
#include "common/base64.hpp"
#include "ocr/id_card.hpp"

#include <nlohmann/json.hpp>

namespace {

std::string id_card(const char *front, const char *back) {
  auto front_bytes = morvek::base64_decode(morvek::arg(front, "szBase64Front"));
  auto back_bytes = morvek::base64_decode(morvek::arg(back, "szBase64Back"));
  if (!front_bytes || !back_bytes) throw morvek::Failure("an image is not base64");
  // The portrait side carries the fields; the other side is read too, in case the
  // two photographs were picked the wrong way round.
  auto card = morvek::ocr::recognise(*front_bytes);
  if (!card) card = morvek::ocr::recognise(*back_bytes);
  if (!card) throw morvek::Failure("no name and valid identity number recognised");
  return nlohmann::json::array({{{"Name", card->name}, {"IdNum", card->number}}}).dump();
}

}  // namespace

extern "C" const char *id_card_ocr(const char *szBase64Front, const char *szBase64Back) {
  return morvek::text_entry("id_card_ocr", [&] { return id_card(szBase64Front, szBase64Back); });
}
