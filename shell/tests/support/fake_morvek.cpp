// A recording stand-in for the native library. Every entry point writes what it
// received as one line ("name(arg, arg)") and answers what the test asked for; by
// default a text entry point answers its own record, so a reply shows the
// arguments that arrived. Controls are the fake_* functions at the end.
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Exports the entry points under plain C names, so that dlsym finds them. A call goes through
// text_entry, flag_entry or number_entry, which share enter(): it formats the arguments, updates
// the Script kept under that name, waits for other callers if asked to, and copies the script out
// for the answer. The controls read and change the same map under the same lock. A test therefore
// sets its answers before the call and reads the record and count after it.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

enum TextMode : int { kEcho = 0, kGiven = 1, kNull = 2 };

// These defaults apply as soon as a name is first looked up, because the map creates the missing
// Script: echo the record, answer true or 0.5, and do not wait.
struct Script {
  int text_mode = kEcho;
  std::string text;
  bool flag = true;
  double number = 0.5;
  int rendezvous = 0;  // calls wait until this many are inside at once
  int inside = 0;
  int calls = 0;
  std::string record;
};

// Guards scripts and load_count. It is also the lock that waiting calls give up while they sleep
// on arrived.
std::mutex lock;
std::condition_variable arrived;
std::map<std::string, Script> scripts;
int load_count = 0;

// Runs inside dlopen, before the caller gets its handle, so the delay stretches the load itself.
// The sleep comes before the lock is taken.
__attribute__((constructor)) void on_load() {
  if (const char *delay = std::getenv("FAKE_MORVEK_LOAD_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  std::lock_guard guard(lock);
  ++load_count;
}

// Writes text in JSON's quoting, so a quote or line break inside an argument cannot blur where it
// ends. The text must not be null.
void put(std::string &out, const char *text) {
  out += '"';
  for (const char *p = text; *p; ++p) {
    // Made unsigned so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and
    // fall under the control character test.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}
void put(std::string &out, std::int32_t n) { out += std::to_string(n); }
void put(std::string &out, bool b) { out += b ? "true" : "false"; }
void put(std::string &out, double d) {
  char buffer[64];
  // Gives the shortest text that reads back as the same double, whatever the locale: 5.0 becomes 5
  // and 0.000001 becomes 1e-06. No terminator is written, hence the append up to end.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  out.append(buffer, end);
}

// Records the call, waits at the rendezvous if one is set, and hands back the
// entry's script as it stands. False when the rendezvous was not reached in time.
template <class... A>
bool enter(const char *name, Script &copy, std::string &record, A... args) {
  record = name;
  record += '(';
  bool first = true;
  ((record += first ? "" : ", ", first = false, put(record, args)), ...);
  record += ')';

  std::unique_lock guard(lock);
  // The reference outlives the wait below even if other names are added meanwhile, because a map
  // does not move its elements. fake_reset does destroy them, so it must not run while a call is
  // waiting here.
  Script &script = scripts[name];
  ++script.calls;
  script.record = record;
  bool met = true;
  if (script.rendezvous > 0) {
    // Nothing counts back down when a call leaves. With a rendezvous of 2 the first call waits at
    // 1, the second raises it to 2 and releases both, and later calls pass straight through until
    // fake_rendezvous sets the count to 0.
    ++script.inside;
    arrived.notify_all();
    // Waiting releases the lock, which is what lets the other callers get in. After ten seconds
    // the result is whether the condition holds by then.
    met = arrived.wait_for(guard, std::chrono::seconds(10), [&] { return script.inside >= script.rendezvous; });
  }
  // Copied while the lock is held, so the caller can read its script after other threads have
  // changed the stored one.
  copy = script;
  return met;
}

template <class... A>
const char *text_entry(const char *name, A... args) {
  // Keeps the returned pointer valid after the function ends. It lasts until the same thread next
  // answers through an entry point with the same argument types, as these share one instantiation;
  // other threads have their own string.
  thread_local std::string answer;
  Script script;
  std::string record;
  // A missed rendezvous shows up as the answer text, so a test that compares replies sees that the
  // calls did not overlap.
  if (!enter(name, script, record, args...)) return "rendezvous missed";
  switch (script.text_mode) {
    case kNull: return nullptr;
    case kGiven: answer = script.text; break;
    default: answer = record; break;
  }
  return answer.c_str();
}

template <class... A>
bool flag_entry(const char *name, A... args) {
  Script script;
  std::string record;
  // The outcome of the rendezvous is not reported here: the scripted flag is returned either way.
  enter(name, script, record, args...);
  return script.flag;
}

template <class... A>
double number_entry(const char *name, A... args) {
  Script script;
  std::string record;
  enter(name, script, record, args...);
  return script.number;
}

using text = const char *;
using i32 = std::int32_t;

}  // namespace

// The name given as text is the key into scripts. It has to equal the exported name, or the
// controls would address a different script from the one the call uses.
FAKE_API text id_card_ocr(text a, text b) { return text_entry("id_card_ocr", a, b); }
FAKE_API bool upload_file(text a, text b) { return flag_entry("upload_file", a, b); }
FAKE_API bool delete_file(text a) { return flag_entry("delete_file", a); }
FAKE_API text download_file(text a, text b) { return text_entry("download_file", a, b); }
FAKE_API text read_shp(text a, i32 b) { return text_entry("read_shp", a, b); }
FAKE_API text line_split_polygon(text a, text b) { return text_entry("line_split_polygon", a, b); }
FAKE_API text line_split_polygon_with_attributes(text a, text b) {
  return text_entry("line_split_polygon_with_attributes", a, b);
}
FAKE_API text merge_polygon(text a, text b, double c) { return text_entry("merge_polygon", a, b, c); }
FAKE_API text merge_multi_polygon(text a, double b) { return text_entry("merge_multi_polygon", a, b); }
FAKE_API text clip_shp(text a, text b, bool c) { return text_entry("clip_shp", a, b, c); }
FAKE_API text buffer_square(text a, double b) { return text_entry("buffer_square", a, b); }
FAKE_API text buffer_round(text a, double b, i32 c) { return text_entry("buffer_round", a, b, c); }
FAKE_API text polygon_hole(text a, text b) { return text_entry("polygon_hole", a, b); }
FAKE_API text polygon_hole_line_square(text a, text b, i32 c) {
  return text_entry("polygon_hole_line_square", a, b, c);
}
FAKE_API text polygon_hole_line_round(text a, text b, i32 c, i32 d) {
  return text_entry("polygon_hole_line_round", a, b, c, d);
}
FAKE_API text polygon_hole_with_attributes(text a, text b) {
  return text_entry("polygon_hole_with_attributes", a, b);
}
FAKE_API text join_polygon(text a, text b, text c, bool d) { return text_entry("join_polygon", a, b, c, d); }
FAKE_API text merge_shp_file(text a, text b, text c, bool d, bool e) {
  return text_entry("merge_shp_file", a, b, c, d, e);
}
FAKE_API text intersection(text a, text b) { return text_entry("intersection", a, b); }
FAKE_API text fill_hold_around(text a, double b) { return text_entry("fill_hold_around", a, b); }
FAKE_API text check_and_fix_overlapped(text a, bool b, double c) {
  return text_entry("check_and_fix_overlapped", a, b, c);
}
FAKE_API text check_and_fix_blank(text a, bool b, double c, double d) {
  return text_entry("check_and_fix_blank", a, b, c, d);
}
#ifndef FAKE_WITHOUT_PUB_ENCRYPT
// Defining FAKE_WITHOUT_PUB_ENCRYPT builds a library without this one symbol, for testing a failed
// lookup.
FAKE_API text pub_encrypt(text a, text b) { return text_entry("pub_encrypt", a, b); }
#endif
// Borrows flag_entry for the recording and the count; the flag itself is dropped.
FAKE_API void add_proj_search_path(text a) { flag_entry("add_proj_search_path", a); }
FAKE_API double geometry_range_to_scale(text a, i32 b, i32 c, i32 d) {
  return number_entry("geometry_range_to_scale", a, b, c, d);
}
FAKE_API bool geo_to_image(text a, i32 b, i32 c, i32 d, i32 e, text f, bool g, text h) {
  return flag_entry("geo_to_image", a, b, c, d, e, f, g, h);
}
FAKE_API text coordinates_to_sheet_number_new(i32 a, double b, double c) {
  return text_entry("coordinates_to_sheet_number_new", a, b, c);
}

// ---- controls ----

// Forgets every record and script.
FAKE_API void fake_reset() {
  std::lock_guard guard(lock);
  // load_count is left alone, because the library stays loaded.
  scripts.clear();
}
// The last record of an entry point ("" before its first call), copied into out.
FAKE_API int fake_record(const char *entry, char *out, int capacity) {
  std::lock_guard guard(lock);
  const std::string &record = scripts[entry].record;
  const int length = static_cast<int>(record.size());
  if (capacity > 0) {
    // Leaves room for the terminator: with capacity 4 a record of 6 characters is cut to 3. The
    // function still returns 6, so a caller can tell that it was cut.
    const int n = length < capacity - 1 ? length : capacity - 1;
    record.copy(out, static_cast<std::size_t>(n));
    out[n] = '\0';
  }
  return length;
}
FAKE_API int fake_calls(const char *entry) {
  std::lock_guard guard(lock);
  return scripts[entry].calls;
}
// mode 0: answer the record; 1: answer text; 2: answer NULL.
FAKE_API void fake_answer_text(const char *entry, int mode, const char *text) {
  std::lock_guard guard(lock);
  scripts[entry].text_mode = mode;
  // A std::string cannot be assigned from a null pointer, and modes 0 and 2 are sent with one.
  scripts[entry].text = text ? text : "";
}
FAKE_API void fake_answer_flag(const char *entry, bool value) {
  std::lock_guard guard(lock);
  scripts[entry].flag = value;
}
FAKE_API void fake_answer_number(const char *entry, double value) {
  std::lock_guard guard(lock);
  scripts[entry].number = value;
}
// Calls of the entry wait (up to 10 s) until this many are inside at once.
FAKE_API void fake_rendezvous(const char *entry, int count) {
  std::lock_guard guard(lock);
  scripts[entry].rendezvous = count;
  // Starts a new round from zero, otherwise callers counted in an earlier round would satisfy this
  // one.
  scripts[entry].inside = 0;
}
FAKE_API int fake_loads() {
  std::lock_guard guard(lock);
  return load_count;
}
