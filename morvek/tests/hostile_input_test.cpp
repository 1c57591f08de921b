// Hostile input through the C interface: each case runs in a child process, on a thread
// with a 1 MiB stack (the smallest a caller may give), and must end in the entry
// point's answer (its failure value, or the right result for input that is merely
// large) within a time and a memory bound, without crashing.
#include "common/base64.hpp"
#include "geo_test_support.hpp"
#include "morvek.h"
#include "test_support.hpp"

#include <png.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

using namespace geotest;

namespace {

// The child's alarm is set to three times this, so a case that takes between 10 and 30 seconds
// still reports its time and fails the comparison instead of being killed.
constexpr double kSeconds = 10;                  // per case, all its calls together
// Compared with the growth after make() has returned, so a large input does not count against the
// calls.
constexpr long kMemoryBytes = 512L << 20;        // growth of the peak resident set
// Added to what the child has already mapped when the limit is set, so libraries and input do not
// use up the allowance.
constexpr long kAddressSpaceBytes = 3L << 30;    // a runaway allocation fails instead of swapping
constexpr std::size_t kStackBytes = 1 << 20;

// What a case checks: "" when every call answered as it should, else what went wrong.
using Check = std::function<std::string()>;

// A case is split in two so that building the input stays outside the time and memory bounds. The
// inner function holds its input and folders by shared_ptr: copies of the Check stay cheap, and
// the data lives as long as the calls that read it.
struct Case {
  const char *name;
  std::function<Check()> make;  // builds the input (outside the bounds), returns the calls
};

// Failure of the text entry points is an empty string, so NULL is reported as a problem of its
// own. The helpers return text rather than stop at the first fault, so that a sum of them makes
// its calls in full and lists each wrong answer on its own line.
std::string expect_empty(const char *call, const char *text) {
  if (text == nullptr) return std::string(call) + " returned NULL\n";
  return *text ? std::string(call) + " did not fail\n" : "";
}

std::string expect_false(const char *call, bool ok) { return ok ? std::string(call) + " did not fail\n" : ""; }

// The pointer is tested before the comparison, because comparing a std::string with a null char
// pointer is undefined.
std::string expect_equal(const char *call, const char *text, const std::string &want) {
  return text && want == text ? "" : std::string(call) + " gave \"" + (text ? text : "NULL") + "\", not " + want + "\n";
}

// --- inputs ---

std::string nested_collections(int depth) {
  // Depth 2 gives a collection whose features hold one collection with an empty features array. A
  // level takes 42 bytes, so 100,000 levels make 4.2 million. Joining plain text avoids a
  // recursive JSON writer on the test's own side.
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < depth; ++i) s += "]}";
  return s;
}

// The value is dumped while still flat and the arrays are spliced in as text, so the test itself
// never has to walk the deep structure.
std::string with_nested_properties(int depth) {
  json f = feature(square(0, 0, 10, 10));
  std::string s = f.dump();
  std::string props = std::string(depth, '[') + std::string(depth, ']');
  // Relies on the compact dump writing empty properties exactly like this; if the text were not
  // found, replace would throw out_of_range.
  s.replace(s.find("\"properties\":{}"), std::strlen("\"properties\":{}"), "\"properties\":" + props);
  return s;
}

// A grey PNG of w x h pixels.
std::string png(int w, int h) {
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports an error by jumping back to this point, where the structures are released and
  // an empty string stands for the picture.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return std::string();
  }
  // Sends the encoded bytes to the string instead of a file; the string's address travels as
  // libpng's I/O pointer.
  png_set_write_fn(
      p, &out, [](png_structp s, png_bytep data, png_size_t n) {
        static_cast<std::string *>(png_get_io_ptr(s))->append(reinterpret_cast<char *>(data), n);
      },
      nullptr);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  // One row serves for the full height, so a 12000 x 12000 picture needs 12,000 bytes of pixels
  // here rather than 144 million.
  std::vector<png_byte> row(static_cast<std::size_t>(w), 200);
  for (int y = 0; y < h; ++y) png_write_row(p, row.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// A planar grid of cols x rows parcels of `size` metres, `gap` metres apart.
json parcel_grid(int cols, int rows, double size, double gap) {
  // With size 30 and gap 1 the step is 31: the first parcel covers x from 0 to 30 and the second
  // starts at 31. The property n counts along the rows, so column 2 of row 1 in a grid of 50
  // columns is 52.
  std::vector<json> fs;
  const double step = size + gap;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i)
      fs.push_back(feature(square(i * step, j * step, i * step + size, j * step + size), {{"n", j * cols + i}}));
  return collection(fs);
}

// One planar parcel with n small holes.
json parcel_with_holes(int n) {
  // The holes fill a square raster row by row. For 2,000 holes the side is 45 (the root is 44.7),
  // the outline is 452 wide and the last column ends at 447, so the holes touch neither one
  // another nor the outline.
  std::vector<std::array<double, 4>> holes;
  const int side = static_cast<int>(std::ceil(std::sqrt(n)));
  for (int k = 0; k < n; ++k) {
    double x = 10.0 * (k % side) + 2, y = 10.0 * (k / side) + 2;
    holes.push_back({x, y, x + 5, y + 5});
  }
  return collection({feature(square(0, 0, 10.0 * side + 2, 10.0 * side + 2, holes))});
}

// A line of n vertices that turns back on itself at every one.
json zigzag(int n) {
  // The 20,000 vertices used below advance only 19.999 along x while a leg is about 10 long.
  // Neighbouring legs lie 0.001 apart, so their buffers overlap almost entirely.
  std::vector<std::array<double, 2>> pts;
  for (int i = 0; i < n; ++i) pts.push_back({i * 1e-3, i % 2 ? 10.0 : 0.0});
  return line(pts);
}

// The sides are 0.0000001 degrees, about a centimetre, which makes ordinary distances huge beside
// it. The last vertex repeats the first to close the ring.
const char *kOneSquare = R"({"type":"Polygon","coordinates":[[[116,40],[116.0000001,40],[116.0000001,40.0000001],[116,40.0000001],[116,40]]]})";

// --- the table ---

std::vector<Case> cases() {
  // The test loops over this table, so a new case needs nothing but an entry here.
  return {
      {"nested FeatureCollections",
       [] {
         // A 1 MiB stack divided by 100,000 levels leaves about 10 bytes a level, so code that
         // makes one nested call per level cannot get through.
         auto text = std::make_shared<std::string>(nested_collections(100000));
         return Check([text] {
           const char *t = text->c_str();
           // geometry_range_to_scale returns a number, so its failure value is NaN, which has to
           // be tested with isnan because it compares unequal even to itself.
           return expect_empty("buffer_square", buffer_square(t, 1)) +
                  expect_empty("merge_polygon", merge_polygon(t, t, 0)) +
                  expect_empty("fill_hold_around", fill_hold_around(t, 1)) +
                  expect_empty("check_and_fix_blank", check_and_fix_blank(t, true, 0, 1)) +
                  (std::isnan(geometry_range_to_scale(t, 100, 100, 0)) ? "" : "geometry_range_to_scale did not fail\n");
         });
       }},
      {"deeply nested properties",
       [] {
         auto text = std::make_shared<std::string>(with_nested_properties(100000));
         return Check([text] {
           const char *t = text->c_str();
           // A fixture shapefile goes with the nested text, so that the JSON is the argument meant
           // to cause the refusal.
           const std::string shp = fixture("parcels_gbk.shp");
           return expect_empty("buffer_square", buffer_square(t, 1)) + expect_empty("intersection", intersection(t, t)) +
                  expect_empty("polygon_hole_with_attributes", polygon_hole_with_attributes(t, t)) +
                  expect_empty("check_and_fix_overlapped", check_and_fix_overlapped(t, true, 0)) +
                  expect_empty("clip_shp", clip_shp(shp.c_str(), t, true)) +
                  expect_empty("join_polygon", join_polygon(shp.c_str(), t, t, true)) +
                  expect_empty("merge_shp_file", merge_shp_file(shp.c_str(), shp.c_str(), t, true, true));
         });
       }},
      {"JSON nested to the limit and one level beyond",
       [] {
         // The Feature is the first level, its properties' arrays the others.
         auto deepest = std::make_shared<std::string>(with_nested_properties(63));
         // 63 arrays and the Feature make 64 levels, which must be buffered; 64 arrays make 65,
         // which must be refused. Testing both sides pins the limit, so a change in either
         // direction shows.
         auto beyond = std::make_shared<std::string>(with_nested_properties(64));
         return Check([deepest, beyond] {
           const std::string out = buffer_square(deepest->c_str(), 1);
           return (out.empty() ? "buffer_square refused 64 levels\n" : std::string()) +
                  expect_empty("buffer_square", buffer_square(beyond->c_str(), 1));
         });
       }},
      {"coordinates and distances near the largest double",
       [] {
         return Check([] {
           // 1e308 is still a finite double (the largest is about 1.8e308), so it parses as a
           // number, but doubling or squaring it overflows to infinity. The calls below put such
           // values first in the coordinates, then in the distances and tolerances; 2147483647 is
           // the largest 32-bit int.
           const char *far = R"({"type":"LineString","coordinates":[[0,0],[0,1e308]]})";
           const std::string poly = square(0, 0, 10, 10).dump();
           return expect_empty("buffer_square", buffer_square(far, 1)) +
                  expect_empty("buffer_round", buffer_round(far, 1, 8)) +
                  expect_empty("polygon_hole_line_square", polygon_hole_line_square(poly.c_str(), far, 2)) +
                  expect_empty("polygon_hole_line_round", polygon_hole_line_round(poly.c_str(), far, 2, 8)) +
                  expect_empty("buffer_round distance", buffer_round(kOneSquare, 1e308, 8)) +
                  expect_empty("buffer_square distance", buffer_square(kOneSquare, -1e308)) +
                  expect_empty("merge_polygon tolerance", merge_polygon(kOneSquare, kOneSquare, 1e308)) +
                  expect_empty("check_and_fix_blank tolerance", check_and_fix_blank(kOneSquare, false, 0, 1e308)) +
                  expect_empty("polygon_hole_line_square width",
                               polygon_hole_line_square(poly.c_str(), line({{0, 0}, {5, 5}}).dump().c_str(), 2147483647));
         });
       }},
      {"identity-card images of no card's shape",
       [] {
         // The first picture is 960 times as high as it is wide and the second 1,000 times.
         // Scaling either to a usable width would make it enormous.
         auto narrow = std::make_shared<std::string>(morvek::base64_encode(png(2, 1920)));
         auto tall = std::make_shared<std::string>(morvek::base64_encode(png(8, 8000)));
         return Check([narrow, tall] {
           return expect_empty("id_card_ocr 2 x 1920", id_card_ocr(narrow->c_str(), narrow->c_str())) +
                  expect_empty("id_card_ocr 8 x 8000", id_card_ocr(tall->c_str(), tall->c_str()));
         });
       }},
      {"blanks among 2,000 parcels with 1 m gaps",
       [] {
         auto text = std::make_shared<std::string>(parcel_grid(50, 40, 30, 1).dump());
         return Check([text] {
           const char *out = check_and_fix_blank(text->c_str(), true, 0, 1);
           // Tested before parsing, because json::parse throws on empty text and an exception
           // leaving the thread would end the child.
           if (!out || !*out) return std::string("check_and_fix_blank failed\n");
           json r = json::parse(out);
           // The report must still hold the 50 x 40 parcels and must name at least one blank,
           // since 1 m strips separate the parcels.
           if (r["features"].size() != 2000 || r["blanks"]["features"].empty())
             return std::string("check_and_fix_blank gave a wrong report\n");
           return std::string();
         });
       }},
      {"one parcel with 2,000 holes",
       [] {
         auto text = std::make_shared<std::string>(parcel_with_holes(2000).dump());
         return Check([text] {
           const char *out = check_and_fix_blank(text->c_str(), true, 0, 1);
           if (!out || !*out) return std::string("check_and_fix_blank failed\n");
           // Holes inside one parcel are notches of it, not gaps between parcels.
           return json::parse(out)["blanks"]["features"].empty() ? std::string() : "holes reported as blanks\n";
         });
       }},
      {"round buffer of a zigzag line",
       [] {
         auto text = std::make_shared<std::string>(zigzag(20000).dump());
         return Check([text] {
           const std::string poly = square(0, 0, 30, 10).dump();
           // A refusal is the expected answer here; working the buffer out in full would not be a
           // pass.
           return expect_empty("buffer_round", buffer_round(text->c_str(), 1, 1000)) +
                  expect_empty("polygon_hole_line_round", polygon_hole_line_round(poly.c_str(), text->c_str(), 2, 1000));
         });
       }},
      {"key files that are no regular file",
       [] {
         auto dir = std::make_shared<morvek_test::TempDir>("hostile-key");
         auto fifo = std::make_shared<std::string>((dir->path() / "key.fifo").string());
         auto big = std::make_shared<std::string>((dir->path() / "big.pem").string());
         // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
         // here, so a plain open would hang until the alarm.
         mkfifo(fifo->c_str(), 0600);
         std::ofstream(*big) << std::string(1 << 20, 'A');
         return Check([dir, fifo, big] {
           // Reading /dev/zero never reaches an end, so a loader that reads to the end of the file
           // would grow without limit.
           return expect_empty("pub_encrypt /dev/zero", pub_encrypt("x", "/dev/zero")) +
                  expect_empty("pub_encrypt FIFO", pub_encrypt("x", fifo->c_str())) +
                  expect_empty("pub_encrypt 1 MiB file", pub_encrypt("x", big->c_str())) +
                  expect_empty("pub_encrypt folder", pub_encrypt("x", dir->path().c_str()));
         });
       }},
      {"map tiles of 12000 x 12000 pixels",
       [] {
         auto dir = std::make_shared<morvek_test::TempDir>("hostile-tiles");
         std::filesystem::create_directories(dir->path() / "tiles" / "0" / "0");
         // At four bytes a pixel the decoded tile would take 576,000,000 bytes, more than the
         // 536,870,912 a case may grow by. On disk it stays small because its pixels are equal.
         std::ofstream(dir->path() / "tiles" / "0" / "0" / "0.png", std::ios::binary) << png(12000, 12000);
         return Check([dir] {
           const std::string out = (dir->path() / "map.png").string(), tiles = (dir->path() / "tiles").string();
           // The tile is left out as unreadable; the map is still drawn.
           bool drawn = geo_to_image(kOneSquare, 200, 200, 0, 100000000, out.c_str(), true, tiles.c_str());
           return drawn && std::filesystem::exists(out) ? std::string() : "geo_to_image did not draw the map\n";
         });
       }},
      {"map sheets at the edges of the series",
       [] {
         return Check([] {
           // 116°01'15" (a 1:2,000 sheet edge) as the nearest double lies a hair below the edge.
           const std::string below = coordinates_to_sheet_number_new(2000, 116.02083333333332, 39.9);
           const std::string on = coordinates_to_sheet_number_new(2000, 116.02083333333333, 39.9);
           const std::string above = coordinates_to_sheet_number_new(2000, 116.02083333333334, 39.9);
           // A point on an edge belongs to the sheet beyond it, so the middle value must agree
           // with the one above and differ from the one below. The other calls take the last
           // double inside the series and then the limit itself: at longitude just under 180 the
           // 6-degree column is 31 + 29 = 60, and latitude 10 lies in the third 4-degree row, C.
           // At 180 there is no further column, so the answer must be empty.
           return (on == above && on != below ? "" : "sheet edge misplaced: " + below + " " + on + " " + above + "\n") +
                  expect_equal("1:1,000,000 at 180°", coordinates_to_sheet_number_new(1000000, 179.99999999999997, 10),
                               "C60") +
                  expect_equal("1:500 at 88°N", coordinates_to_sheet_number_new(500, 116, 87.99999999999999),
                               "V50K00010769") +
                  expect_empty("1:1,000,000 at 180°E", coordinates_to_sheet_number_new(1000000, 180, 10)) +
                  expect_empty("1:500 at 88°N", coordinates_to_sheet_number_new(500, 116, 88));
         });
       }},
  };
}

// --- running one case ---

struct Outcome {
  // A fixed array lets the struct cross the pipe as raw bytes; a std::string would send a pointer
  // that means nothing to the parent. At little over 2 KiB it fits in the pipe, so the child can
  // write it without waiting for a reader.
  char problems[2048];
  double seconds;
  long grown_bytes;
};

// The kernel gives the figure in kB after the label: "VmHWM: 5120 kB" becomes 5120 * 1024 =
// 5,242,880 bytes. A missing line gives 0.
long peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  return 0;
}

// The first number in statm is the total mapped size in pages, hence the multiplication by the
// page size.
long address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// In the child: builds the input, then runs the calls on a small-stack thread.
[[noreturn]] void run_child(const Case &c, int out_fd, const std::string &log) {
  ::setenv("MORVEK_LOG", log.c_str(), 1);
  // The log's path is set before this, since building an input may already call the library, as
  // the identity-card case does for its base64 text.
  Check check = c.make();
  // Without the reset, a peak reached while building the input would hide the growth caused by the
  // calls.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident set starts from here
  const long base = peak_resident_bytes();
  rlimit as{static_cast<rlim_t>(address_space_bytes() + kAddressSpaceBytes),
            static_cast<rlim_t>(address_space_bytes() + kAddressSpaceBytes)};
  setrlimit(RLIMIT_AS, &as);
  // The alarm is set after the input is built. SIGALRM is not caught here, so it kills the child
  // and the parent reports it as a signal.
  alarm(static_cast<unsigned>(kSeconds * 3));  // a hang ends the child

  // Carries the calls in and their answer out through the thread's single void pointer. It lives
  // in this frame, and the join below comes before the answer is read.
  struct Run {
    Check *check;
    std::string problems;
  } run{&check, {}};
  auto start = std::chrono::steady_clock::now();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Must be set before the thread is created. The child's main thread keeps its usual stack, so
  // the small one applies to the calls alone.
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  if (pthread_create(
          &thread, &attr,
          [](void *p) -> void * {
            auto *r = static_cast<Run *>(p);
            r->problems = (*r->check)();
            return nullptr;
          },
          &run) != 0)
    run.problems = "cannot start the thread\n";
  else
    pthread_join(thread, nullptr);
  Outcome o{};
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.grown_bytes = peak_resident_bytes() - base;
  // An allocation refused by the address-space limit shows as a failure value; it is a
  // memory fault all the same.
  std::ifstream logged(log);
  std::stringstream text;
  text << logged.rdbuf();
  if (text.str().find("bad_alloc") != std::string::npos) run.problems += "ran out of memory\n";
  // Longer text is cut to 2,047 characters and a terminator.
  std::snprintf(o.problems, sizeof o.problems, "%s", run.problems.c_str());
  // A short write leaves the parent with too few bytes, which it reports as a child that said
  // nothing.
  if (write(out_fd, &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(3);
  // Leaving by _exit skips exit handlers and the stdio buffers copied by fork, so the parent's
  // pending output is not printed twice.
  _exit(0);
}

TEST(HostileInput, EveryCaseFailsCleanlyWithinBounds) {
  morvek_test::TempDir logs("hostile-logs");
  int n = 0;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string log = (logs.path() / ("case" + std::to_string(n++) + ".log")).string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A process per case keeps a crash, the address-space limit and the alarm away from the test
    // runner and the other cases.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_child(c, fds[1], log);
    }
    // The parent's copy of the write end must be closed before reading; otherwise a child that
    // died without writing would leave the read waiting for ever.
    close(fds[1]);
    Outcome o{};
    ssize_t got = read(fds[0], &o, sizeof o);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Checked before the byte count, so a crash is reported by its signal and the remaining cases
    // still run.
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << "crashed with signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
      continue;
    }
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof o)) << "the child reported nothing";
    std::printf("%-50s %6.2f s %6ld MiB\n", c.name, o.seconds, o.grown_bytes >> 20);
    std::stringstream logged;
    logged << std::ifstream(log).rdbuf();
    EXPECT_STREQ(o.problems, "") << "the library logged:\n" << logged.str();
    EXPECT_LE(o.seconds, kSeconds);
    EXPECT_LE(o.grown_bytes, kMemoryBytes) << "peak resident set grew by " << (o.grown_bytes >> 20) << " MiB";
  }
}

}  // namespace
