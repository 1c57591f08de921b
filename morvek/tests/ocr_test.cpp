// id_card_ocr on the synthetic cards of scripts/make_id_cards.py and on photographs
// drawn by id_card_maker.
#include "morvek.h"

#include "common/base64.hpp"
#include "id_card_maker.hpp"
#include "ocr/id_card.hpp"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(MORVEK_FIXTURES) + "/idcard/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return morvek::base64_encode(s.str());
}

TEST(IdNumber, CheckCharacterAndBirthDate) {
  struct Case {
    const char *number;
    bool valid;
  } cases[] = {
      {"110105199003072813", true},   // check 3
      {"440306198511224720", true},   // check 0
      {"44030619851122472X", false},  // check off by one
      {"11010519491231002X", true},   // check X
      {"11010519491231002x", false},  // the check character is upper case
      {"110105199002302816", false},  // 30 February, whatever the check says
      {"11010519900307281", false},   // 17 characters
      {"1101051990030728133", false},
      {"11010519900307281A", false},
  };
  for (const auto &c : cases) EXPECT_EQ(morvek::ocr::valid_id_number(c.number), c.valid) << c.number;
}

TEST(IdCardFields, FromRecognisedLines) {
  struct Case {
    const char *text;
    const char *name;  // nullptr: nothing recognised
    const char *number;
  } cases[] = {
      {"姓名 王小明\n性别 男\n公民身份号码 110105 19900307 2813\n", "王小明", "110105199003072813"},
      {"姓名”王小明\n公民身份号码 11O105 1990O307 28l3\n", "王小明", "110105199003072813"},
      {"姓名 阿依古丽·买买提\n公民身份号码 11010519491231002x\n", "阿依古丽·买买提", "11010519491231002X"},
      {"姓名\n\n王小明\n公民身份号码 110105199003072813\n", "王小明", "110105199003072813"},
      {"姓名\n性别 男\n公民身份号码 110105199003072813\n", nullptr, nullptr},
      {"姓名 王小明\n公民身份号码 44030619851122472X\n", nullptr, nullptr},  // bad check character
      {"公民身份号码 110105199003072813\n", nullptr, nullptr},                // no name
      {"姓名 王\n公民身份号码 110105199003072813\n", nullptr, nullptr},        // one character
      {"姓名 王小明\n电话 1101051990030728135\n", nullptr, nullptr},           // 19 digits
  };
  for (const auto &c : cases) {
    auto card = morvek::ocr::fields_from_lines(c.text);
    if (!c.name) {
      EXPECT_FALSE(card.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(card.has_value()) << c.text;
    EXPECT_EQ(card->name, c.name);
    EXPECT_EQ(card->number, c.number);
  }
}

struct CardCase {
  const char *front;
  const char *back;
  const char *name;  // nullptr: "" expected
  const char *number;
};

void PrintTo(const CardCase &c, std::ostream *os) { *os << c.front << "+" << c.back; }

class IdCardOcr : public ::testing::TestWithParam<CardCase> {};

TEST_P(IdCardOcr, RecognisesOrGivesEmpty) {
  const CardCase &c = GetParam();
  std::string reply = id_card_ocr(fixture(c.front).c_str(), fixture(c.back).c_str());
  if (!c.name) {
    EXPECT_EQ(reply, "");
    return;
  }
  ASSERT_NE(reply, "") << c.front;
  auto json = nlohmann::json::parse(reply);
  ASSERT_TRUE(json.is_array());
  EXPECT_EQ(json.at(0).at("Name"), c.name);
  EXPECT_EQ(json.at(0).at("IdNum"), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, IdCardOcr,
    ::testing::Values(CardCase{"clean_front.png", "clean_back.jpg", "王小明", "110105199003072813"},
                      // 1920 wide, rotated 1.5°, JPEG quality 60.
                      CardCase{"degraded_front.jpg", "degraded_back.jpg", "李秀英", "440306198511224720"},
                      CardCase{"degraded2_front.jpg", "degraded_back.jpg", "王小明", "110105199003072813"},
                      // The card on a desk, two thirds of the frame, rotated 2°.
                      CardCase{"desk_front.jpg", "degraded_back.jpg", "李秀英", "440306198511224720"},
                      // Turned 7°, leaning 10° from the camera, a shadow across it.
                      CardCase{"leaning_front.jpg", "degraded_back.jpg", "王小明", "110105199003072813"},
                      // Turned 10° on a scanner's white paper.
                      CardCase{"turned_scan_front.jpg", "degraded_back.jpg", "李秀英", "440306198511224720"},
                      // Sides swapped by the user.
                      CardCase{"clean_back.jpg", "clean_front.png", "王小明", "110105199003072813"},
                      CardCase{"wrongcheck_front.jpg", "degraded_back.jpg", nullptr, nullptr},
                      CardCase{"other_photo.jpg", "other_photo.jpg", nullptr, nullptr},
                      CardCase{"clean_back.jpg", "degraded_back.jpg", nullptr, nullptr}));

TEST(IdCardOcrInput, BadInputGivesEmpty) {
  EXPECT_STREQ(id_card_ocr("not base64!", "not base64!"), "");
  EXPECT_STREQ(id_card_ocr(morvek::base64_encode("plain text").c_str(), ""), "");
  EXPECT_STREQ(id_card_ocr("", ""), "");
  EXPECT_STREQ(id_card_ocr(nullptr, nullptr), "");
  // A picture 9000 pixels wide is refused from its header, before it is decoded.
  PIX *wide = pixCreate(9000, 60, 1);
  l_uint8 *png = nullptr;
  size_t size = 0;
  ASSERT_EQ(pixWriteMemPng(&png, &size, wide, 0), 0);
  pixDestroy(&wide);
  const std::string b64 = morvek::base64_encode(std::string(reinterpret_cast<char *>(png), size));
  lept_free(png);
  EXPECT_STREQ(id_card_ocr(b64.c_str(), b64.c_str()), "");
}

// What id_card_ocr made of a pair of photographs.
enum class Read { Exactly, Empty, Wrongly };

Read read(const morvek_test::CardPhotos &photos) {
  const std::string reply =
      id_card_ocr(morvek::base64_encode(photos.front).c_str(), morvek::base64_encode(photos.back).c_str());
  if (reply.empty()) return Read::Empty;
  auto json = nlohmann::json::parse(reply);
  const bool exact = json.at(0).at("Name") == photos.name && json.at(0).at("IdNum") == photos.number;
  return exact ? Read::Exactly : Read::Wrongly;
}

// Recognition on the photographs users take, not only on the fixtures (scans turned up
// to 10°, photos leaning up to 10° from the camera under uneven light, blurred or
// noisy): never a wrong name or number reported, and at least 93 of 100 cards read
// exactly (96 when this was written).
TEST(IdCardOcrGenerated, ReadsMostOfAHundredAndNothingWrong) {
  constexpr int kCards = 100;
  std::vector<Read> outcome(kCards);
  std::vector<std::string> what(kCards);
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++t)
    workers.emplace_back([&] {
      for (int i; (i = next++) < kCards;) {
        const auto photos = morvek_test::make_card_photos(static_cast<uint32_t>(i + 1));
        outcome[i] = read(photos);
        what[i] = photos.what + " (" + photos.name + " " + photos.number + ")";
      }
    });
  for (auto &w : workers) w.join();
  int exact = 0;
  for (int i = 0; i < kCards; ++i) {
    exact += outcome[i] == Read::Exactly;
    EXPECT_NE(outcome[i], Read::Wrongly) << what[i];
    if (outcome[i] == Read::Empty) std::cout << "not read: " << what[i] << "\n";
  }
  std::cout << exact << " of " << kCards << " read exactly\n";
  EXPECT_GE(exact, 93);
}

// Photographs whose name was once given back wrong: a character the accurate model
// took for a similar one at most sizes (2, 5, 171; 587, 晨 read as 展 at four of six
// and seconded), the address read where the name's line was missed (69), the name's
// first character put on a line of its own (196), 白 read as 自 in all twelve views
// where the views disputed another character (531), a character the sizes and seven of
// twelve views took for a similar one (莲 as 逛 in 2271, 萱 as 萍 in 3275), the
// name's label read where its line was missed (4469).
TEST(IdCardOcrGenerated, CardsOnceReadWrongAreReadRightOrLeftEmpty) {
  for (const uint32_t seed : {2u, 5u, 69u, 171u, 196u, 531u, 587u, 2271u, 3275u, 4469u}) {
    const auto photos = morvek_test::make_card_photos(seed);
    EXPECT_NE(read(photos), Read::Wrongly) << photos.what;
  }
}

// Reads the card of `seed` twice and exits 0 when both answers are the same.
[[noreturn]] void read_twice_and_exit(uint32_t seed) {
  const auto photos = morvek_test::make_card_photos(seed);
  const std::string front = morvek::base64_encode(photos.front);
  const std::string back = morvek::base64_encode(photos.back);
  const std::string first = id_card_ocr(front.c_str(), back.c_str());
  const std::string second = id_card_ocr(front.c_str(), back.c_str());
  std::exit(first == second ? 0 : 1);
}

// The first card a process reads is read as every later one: a recogniser's start-up
// changed how the others read (4469 came back right first, then as its label 姓名).
TEST(IdCardOcrGenerated, TheFirstCardOfAProcessIsReadAsTheNext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh
  EXPECT_EXIT(read_twice_and_exit(4469), ::testing::ExitedWithCode(0), "");
}

// Photographs once left unread: the page's reading missed the name's line on a small
// blurred card (469, the name looked for where it stands above the number), its first
// character (343), or five of the twelve views of a clean scan (460); or the shapes of
// similar characters were told apart only once print and drawing were lined up (孟 and
// 盂 in 61 and 679, 涛 and 清 in 359, 瑞 and 璃 in 818).
TEST(IdCardOcrGenerated, NamesThePageReadingMissedInPartAreRead) {
  for (const uint32_t seed : {61u, 343u, 359u, 460u, 469u, 679u, 818u}) {
    const auto photos = morvek_test::make_card_photos(seed);
    EXPECT_EQ(read(photos), Read::Exactly) << photos.what << " (" << photos.name << ")";
  }
}

struct EdgeCase {
  const char *what;
  morvek_test::CardLook look;
  bool may_be_empty;  // "" is as good an answer as the right one
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.what; }

class IdCardOcrEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(IdCardOcrEdge, ReadsRightOrGivesEmpty) {
  const EdgeCase &c = GetParam();
  const auto photos = morvek_test::make_card_photos(4242, c.look);
  const Read r = read(photos);
  EXPECT_NE(r, Read::Wrongly) << photos.what;
  if (!c.may_be_empty) EXPECT_EQ(r, Read::Exactly) << photos.what;
}

using Look = morvek_test::CardLook;
constexpr int kDesk = static_cast<int>(morvek_test::Shot::Desk);
constexpr int kFlat = static_cast<int>(morvek_test::Shot::FlatScan);
constexpr int kTilted = static_cast<int>(morvek_test::Shot::TiltedScan);

INSTANTIATE_TEST_SUITE_P(
    Photos, IdCardOcrEdge,
    ::testing::Values(EdgeCase{"upside down", Look{.shot = kDesk, .width = 2000, .angle = 180}, false},
                      EdgeCase{"upside down and tilted", Look{.shot = kDesk, .width = 1600, .angle = 176}, false},
                      EdgeCase{"back side first", Look{.shot = kDesk, .width = 1800, .back_first = 1}, false},
                      EdgeCase{"card filling the photo", Look{.shot = kFlat, .width = 2600}, false},
                      EdgeCase{"card larger than the photo", Look{.shot = kDesk, .width = 1600, .angle = 0, .fill = 1.03}, false},
                      EdgeCase{"photo 800 pixels wide", Look{.shot = kDesk, .width = 800, .angle = 3, .fill = 0.85}, false},
                      EdgeCase{"turned 10 degrees", Look{.shot = kDesk, .width = 2400, .angle = -10}, false},
                      EdgeCase{"leaning 10 degrees and turned 7", Look{.shot = kDesk, .width = 2000, .angle = 7, .tilt = 10}, false},
                      EdgeCase{"shadow across the card", Look{.shot = kDesk, .width = 1800, .angle = -4, .shadow = 0.45}, false},
                      EdgeCase{"scan turned 10 degrees", Look{.shot = kTilted, .width = 1800, .angle = 10}, false},
                      EdgeCase{"4000 pixels wide PNG", Look{.shot = kDesk, .width = 4000, .png = 1}, false},
                      EdgeCase{"two cards in each photo", Look{.shot = kDesk, .width = 2400, .two_cards = 1}, true}));

TEST(IdCardOcrEdge, PhotoOfTextWithoutCardGivesEmpty) {
  const std::string page = morvek::base64_encode(morvek_test::make_text_photo(7));
  EXPECT_STREQ(id_card_ocr(page.c_str(), page.c_str()), "");
}

}  // namespace
