// Eight threads call the same and different shapefile and polygon entry points at once for
// about two seconds; every answer must equal the one the call gives alone.
#include "geo_test_support.hpp"
#include "morvek.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace geotest;

namespace {

// One row of the call table. The name labels failures and also marks the rows that are expected to
// return nothing.
struct Call {
  const char *name;
  // Returns an owned copy, so that answers can be kept and compared after later calls.
  std::function<std::string()> run;
};

TEST(GeometryThreads, ConcurrentCallsGiveTheSameAnswers) {
  // The library registers GDAL before the helpers below use OGR, as in a real host.
  ASSERT_STRNE(read_shp(fixture("roads.shp").c_str(), 4326), "");
  // The closures below capture these strings by reference, so they must outlive the threads, which
  // only read them.
  const std::string shp = fixture("parcels_gbk.shp"), nocpg = fixture("parcels_nocpg.shp"), second = fixture("second.shp");
  const std::string clip = square_lonlat(50, 50, 150, 150).dump(), wide = square_lonlat(0, 0, 250, 200).dump();
  const std::string sq = square(0, 0, 100, 100, {{40, 40, 60, 60}}).dump(), other = square(50, 0, 150, 100).dump();
  const std::string cut = line({{50, -10}, {50, 110}}).dump();
  // The squares surround an empty area from 100 to 200 both ways, and the last one leaves a
  // half-metre slit beside the first, so the overlap and blank checks have something to work on.
  const std::string set = collection({feature(square(0, 0, 100, 300)), feature(square(200, 0, 300, 300)),
                                      feature(square(100, 0, 200, 100)), feature(square(100.5, 200, 200, 300))})
                              .dump();
  const std::string lonlat = square_lonlat(0, 0, 100, 100).dump();
  const std::string proj_dir = std::filesystem::temp_directory_path().string();

  const std::vector<Call> calls = {
      {"read_shp", [&] { return std::string(read_shp(shp.c_str(), 4326)); }},
      {"read_shp gbk detect", [&] { return std::string(read_shp(nocpg.c_str(), 4236)); }},
      {"clip_shp", [&] { return std::string(clip_shp(shp.c_str(), clip.c_str(), true)); }},
      {"join_polygon", [&] { return std::string(join_polygon(shp.c_str(), wide.c_str(), lonlat.c_str(), false)); }},
      {"merge_shp_file", [&] { return std::string(merge_shp_file(shp.c_str(), second.c_str(), wide.c_str(), false, true)); }},
      {"line_split_polygon", [&] { return std::string(line_split_polygon(cut.c_str(), sq.c_str())); }},
      {"merge_polygon", [&] { return std::string(merge_polygon(sq.c_str(), other.c_str(), 0.1)); }},
      {"buffer_round", [&] { return std::string(buffer_round(lonlat.c_str(), 12.5, 8)); }},
      {"buffer_square", [&] { return std::string(buffer_square(sq.c_str(), 3)); }},
      {"polygon_hole_line_round", [&] { return std::string(polygon_hole_line_round(lonlat.c_str(), cut.c_str(), 4, 5)); }},
      {"intersection", [&] { return std::string(intersection(sq.c_str(), other.c_str())); }},
      {"fill_hold_around", [&] { return std::string(fill_hold_around(sq.c_str(), 1000)); }},
      {"check_and_fix_overlapped", [&] { return std::string(check_and_fix_overlapped(set.c_str(), true, 0)); }},
      {"check_and_fix_blank", [&] { return std::string(check_and_fix_blank(set.c_str(), true, 0, 1)); }},
      {"bad input", [&] { return std::string(clip_shp(shp.c_str(), "{oops", false)); }},
      {"missing file", [&] { return std::string(read_shp("/nonexistent/x.shp", 4326)); }},
      {"proj path", [&] {
         // Runs while other threads may be transforming coordinates, so a change to the search
         // path must not disturb their answers.
         add_proj_search_path(proj_dir.c_str());
         return std::string("done");
       }},
  };
  std::vector<std::string> expected;
  // The reference answers are taken one call at a time, before a thread is started.
  for (const auto &c : calls) expected.push_back(c.run());
  // Only the two rows meant to fail may be empty; otherwise the threads could agree on a shared
  // failure and the test would prove nothing.
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(expected[i].empty(), std::string(calls[i].name) == "bad input" || std::string(calls[i].name) == "missing file")
        << calls[i].name;

  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, wrong{0};
  // One slot per thread, sized in advance, so no lock is needed to write a name.
  std::vector<std::string> first_wrong(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      // Threads 0-1 repeat one call; the others walk the table from different places.
      for (std::size_t k = t; !stop; k += (t < 2 ? 0 : 1 + t % 3)) {
        // Thread 0 stays on row 0 and thread 1 on row 2. The others step by 1, 2 or 3; the table
        // has 17 rows, which shares no factor with these steps, so each walk can reach all rows.
        // With 18 rows, steps of 2 and 3 would skip some.
        std::size_t i = (t < 2 ? t * 2 : k) % calls.size();
        std::string got = calls[i].run();
        if (got != expected[i]) {
          // The atomic increment returns zero to one thread only, so a single name is recorded.
          if (wrong++ == 0) first_wrong[t] = calls[i].name;
        }
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The flag is read between calls, so each thread finishes the call it is in. Joining must come
  // before first_wrong is read.
  stop = true;
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << "first difference in " << [&] {
    for (auto &w : first_wrong)
      if (!w.empty()) return w;
    return std::string();
  }();
  // Guards against a pass in which the threads hardly ran: more than one call per thread on
  // average.
  EXPECT_GT(done.load(), 8);
}

}  // namespace
