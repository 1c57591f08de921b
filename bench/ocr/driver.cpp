// id_card_ocr of a built libmorvek on generated card photographs: cards read exactly,
// wrong answers reported as success, time per card on one thread, and the
// throughput of 8 threads.
// Usage: driver LIB [COUNT] [FIRST_SEED] [DUMP_DIR]
#include "common/base64.hpp"
#include "id_card_maker.hpp"

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Entry = const char *(*)(const char *, const char *);
using Clock = std::chrono::steady_clock;

// CPU seconds the calling thread has used: on a shared machine, the time a card
// costs one core whatever else runs.
double thread_cpu() {
  // RUSAGE_THREAD counts the calling thread alone, so CPU time spent on other threads is not in
  // the figure. User and system time are added together.
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// front and back hold base64 text, the form id_card_ocr takes; name and number are the expected
// answers, and what is printed only for VERBOSE misses.
struct Card {
  std::string front, back, name, number, what;
};

// Empty is an admitted failure, while Wrong is a reply that claims success with other data, so the
// two are kept apart.
enum class Outcome { Exact, Empty, Wrong };

Outcome judge(const Card &card, const std::string &reply) {
  if (reply.empty()) return Outcome::Empty;
  // With exceptions turned off, malformed text gives a discarded value that is not an array, and
  // the reply counts as Wrong.
  auto json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_array() && !json.empty() && json[0].value("Name", "") == card.name &&
      json[0].value("IdNum", "") == card.number)
    return Outcome::Exact;
  return Outcome::Wrong;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIB [COUNT] [FIRST_SEED] [DUMP_DIR]\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto ocr = reinterpret_cast<Entry>(dlsym(lib, "id_card_ocr"));
  const int count = argc > 2 ? std::atoi(argv[2]) : 100;
  const int first = argc > 3 ? std::atoi(argv[3]) : 1;
  // Sized up front so that the makers can fill separate elements without a lock.
  std::vector<Card> cards(static_cast<size_t>(count));
  {
    // Hands out each index once. With COUNT 100 and FIRST_SEED 1, the indexes 0 to 99 become seeds
    // 1 to 100, and a thread stops at its first index of 100 or more.
    std::atomic<int> next{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < 8; ++t)
      makers.emplace_back([&] {
        for (int i; (i = next++) < count;) {
          // The seed follows the index, not the thread, so a card's place does not depend on
          // scheduling.
          const auto seed = static_cast<uint32_t>(first + i);
          auto photos = morvek_test::make_card_photos(seed);
          cards[static_cast<size_t>(i)] = {morvek::base64_encode(photos.front), morvek::base64_encode(photos.back),
                                           photos.name, photos.number, photos.what};
          // Dumps the image bytes as they were before base64. The folder must already exist, since
          // ofstream does not create it.
          if (argc > 4) {
            std::ofstream(std::string(argv[4]) + "/" + std::to_string(seed) + "_a") << photos.front;
            std::ofstream(std::string(argv[4]) + "/" + std::to_string(seed) + "_b") << photos.back;
          }
        }
      });
    for (auto &m : makers) m.join();
  }
  // One thread, card after card: accuracy and time per card.
  int exact = 0, wrong = 0;
  std::vector<double> seconds, cpu;
  for (const Card &card : cards) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu();
    // Copied at once, because the library's text lasts only until this thread's next call.
    const std::string reply = ocr(card.front.c_str(), card.back.c_str());
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    cpu.push_back(thread_cpu() - cpu_start);
    const Outcome o = judge(card, reply);
    // Empty replies are not counted separately: they are what remains of count after exact and
    // wrong.
    exact += o == Outcome::Exact;
    wrong += o == Outcome::Wrong;
    if (o != Outcome::Exact && std::getenv("VERBOSE"))
      std::fprintf(stderr, "%s: %s %s → %s\n", card.what.c_str(), card.name.c_str(), card.number.c_str(),
                   reply.empty() ? "\"\"" : reply.c_str());
  }
  // quantile indexes into ascending values. After sorting, an entry no longer lines up with its
  // card.
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpu.begin(), cpu.end());
  // Left out, `of` is empty and the wall times are used. For 100 values, q 0.95 picks index 95,
  // the 96th smallest; the min keeps q = 1 inside the vector.
  auto quantile = [&](double q, const std::vector<double> &of = {}) {
    const auto &v = of.empty() ? seconds : of;
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
  };
  // Eight threads over the same cards.
  std::atomic<int> next{0};
  // Started before the threads are created, so their start-up counts towards the wall time.
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      // Replies are dropped here, as accuracy was already measured in the single-thread pass.
      for (int i; (i = next++) < count;) ocr(cards[static_cast<size_t>(i)].front.c_str(), cards[static_cast<size_t>(i)].back.c_str());
    });
  for (auto &w : workers) w.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // The single-thread rate is the inverse of the mean wall time: 100 cards in 50 s give a mean of
  // 0.5 s and 2.00 cards/s.
  std::printf("exact %d/%d  wrong-as-success %d  median %.2f s  p95 %.2f s  8 threads %.2f cards/s (1 thread %.2f)"
              "  CPU a card: median %.2f s, p95 %.2f s, mean %.2f s\n",
              exact, count, wrong, quantile(0.5), quantile(0.95), count / wall,
              1.0 / (std::accumulate(seconds.begin(), seconds.end(), 0.0) / count), quantile(0.5, cpu),
              quantile(0.95, cpu), std::accumulate(cpu.begin(), cpu.end(), 0.0) / count);
  return 0;
}
