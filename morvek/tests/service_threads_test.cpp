// Eight threads calling the recognition, transfer, encryption and map entry points at
// once, the same one included, for about two seconds; each checks its own answers.
#include "morvek.h"

#include "common/base64.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Loads a fixture image as unaltered bytes and encodes it, the form id_card_ocr is given. A file
// that cannot be opened yields empty text.
std::string card(const char *name) {
  std::ifstream in(std::string(MORVEK_FIXTURES) + "/idcard/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return morvek::base64_encode(s.str());
}

// Keys, settings and the reference scale are prepared on one thread; the workers then only read
// them and report through atomic counters that are judged after the join.
TEST(ServiceThreads, EightThreadsForTwoSeconds) {
  morvek_test::TempDir dir("concurrency");
  morvek_test::LoopbackStore store;
  EVP_PKEY *pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  ASSERT_NE(pair, nullptr);
  {
    // Only the public half is written, as nothing here decrypts. Closing the file flushes it
    // before the library can read it.
    FILE *f = std::fopen((dir / "public.pem").c_str(), "w");
    PEM_write_PUBKEY(f, pair);
    std::fclose(f);
  }
  EVP_PKEY_free(pair);
  nlohmann::json settings = store.settings();
  settings["backend"] = {{"publicKeyFile", "public.pem"}};
  // This changes the process environment, which must not happen while other threads may read it,
  // so it precedes their start.
  morvek_test::use_settings(dir, settings);

  const std::string front = card("clean_front.png"), back = card("clean_back.jpg");
  const char *parcel =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[116.000,40.000],[116.002,40.000],[116.002,40.002],[116.000,40.002],[116.000,40.000]]]}}]})";
  // The reference comes from a call made while no other thread runs; the workers must reproduce
  // it.
  const double expected_scale = geometry_range_to_scale(parcel, 794, 1123, 10);
  ASSERT_GT(expected_scale, 0);

  constexpr int kThreads = 8, kKinds = 6;
  std::atomic<int> failures{0};
  std::atomic<int> calls[kKinds] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable moves on; the other captures outlive the threads,
    // which are joined in this scope.
    threads.emplace_back([&, t] {
      auto check = [&](bool ok) {
        if (!ok) ++failures;
      };
      // A name per thread keeps one worker's delete from removing another's object. The blank and
      // the Chinese characters also need URL encoding.
      const std::string name = "varnel/t" + std::to_string(t) + "/文件 " + std::to_string(t) + ".bin";
      const std::string png = (dir / ("map" + std::to_string(t) + ".png")).string();
      int recognitions = 0;
      // Staggered start: threads 0 and 6 begin with kind 0, 1 and 7 with kind 1. The deadline is
      // tested between calls, so a running call finishes.
      for (int i = t % kKinds; std::chrono::steady_clock::now() < deadline; i = (i + 1) % kKinds) {
        ++calls[i];
        switch (i) {
          case 0: {
            // Recognition is by far the slowest call: three threads take it, twice
            // each at most, so two or three recognitions overlap.
            if (t >= 3 || ++recognitions > 2) break;
            // Parsing without exceptions gives a discarded value for bad text, which is_array
            // rejects; an exception leaving a thread would end the program.
            auto reply = nlohmann::json::parse(id_card_ocr(front.c_str(), back.c_str()), nullptr, false);
            check(reply.is_array() && reply[0]["IdNum"] == "110105199003072813");
            break;
          }
          case 1: {
            const std::string content = morvek::base64_encode(name + std::to_string(i));
            check(upload_file(name.c_str(), content.c_str()));
            const char *got = download_file(name.c_str(), "");
            check(got != nullptr && content == got);
            check(delete_file(name.c_str()));
            break;
          }
          case 2:
            // A 2048-bit RSA key gives 256 bytes, and base64 turns those into 86 groups of 4
            // characters, 344.
            check(std::string(pub_encrypt(R"({"phone":"13800000000"})", "")).size() == 344);
            break;
          case 3:
            check(std::fabs(geometry_range_to_scale(parcel, 794, 1123, 10) - expected_scale) < 1e-9);
            break;
          case 4:
            // Latitude 39.375 falls in the tenth 4-degree row, J, and longitude 114.5625 in
            // 6-degree column 50. Scale 0 names no sheet and gives empty text.
            check(std::string(coordinates_to_sheet_number_new(10000, 114.5625, 39.375)) == "J50G015010");
            check(std::string(coordinates_to_sheet_number_new(0, 114.5625, 39.375)).empty());
            break;
          case 5:
            check(geo_to_image(parcel, 256, 256, 10, 2000, png.c_str(), false, ""));
            break;
        }
      }
    });
  }
  // Joining comes before the counters are read and before the store and folder are destroyed.
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kKinds; ++i) EXPECT_GT(calls[i].load(), 1) << "kind " << i;
}

}  // namespace
