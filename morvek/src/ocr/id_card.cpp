#include "ocr/id_card.hpp"

#include "boundary.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

namespace morvek::ocr {
namespace {

constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr char kCheck[] = "10X98765432";

// UTF-8 text → code points; invalid bytes become U+FFFD.
std::u32string decode(const std::string &s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

std::string encode(const std::u32string &s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// Characters the recogniser confuses with digits in a line of digits.
char32_t as_digit(char32_t c) {
  switch (c) {
    case U'O': case U'o': case U'D': case U'Q': return U'0';
    case U'I': case U'l': case U'|': case U'i': return U'1';
    case U'x': case U'×': return U'X';
    default:
      if (c >= U'０' && c <= U'９') return U'0' + (c - U'０');
      return c;
  }
}

std::optional<std::string> number_in(const std::u32string &line) {
  // Drop everything but digit-like characters, keeping the longest runs together.
  std::u32string digits;
  for (char32_t c : line) {
    char32_t d = as_digit(c);
    if ((d >= U'0' && d <= U'9') || d == U'X') digits += d;
    else if (c != U' ' && c != U'\t') digits += U' ';
  }
  std::string ascii;
  for (char32_t c : digits) ascii += static_cast<char>(c);
  // An 18-character window ending in a digit or X with 17 digits before it.
  for (size_t i = 0; i + 18 <= ascii.size(); ++i) {
    std::string_view w(ascii.data() + i, 18);
    if (w.substr(0, 17).find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (i + 18 < ascii.size() && ascii[i + 18] >= '0' && ascii[i + 18] <= '9') continue;  // part of a longer run
    if (i > 0 && ascii[i - 1] >= '0' && ascii[i - 1] <= '9') continue;
    return std::string(w);
  }
  return std::nullopt;
}

// Where the name starts after its label 姓名 on this line, or npos.
size_t after_name_label(const std::u32string &line) {
  static const std::u32string kLabel = U"姓名";
  if (size_t at = line.find(kLabel); at != std::u32string::npos) return at + kLabel.size();
  // The label's second character misread.
  if (size_t xing = line.find(U'姓'); xing != std::u32string::npos && xing < 3) return xing + 1;
  return std::u32string::npos;
}

// The first run of Han characters (with the middle dot of transliterated names) from `from`.
std::optional<std::string> han_run(const std::u32string &line, size_t from) {
  std::u32string name;
  for (size_t i = from; i < line.size(); ++i) {
    char32_t c = line[i];
    if (is_han(c) || c == U'·' || c == U'•') name += (c == U'•' ? U'·' : c);
    else if (!name.empty() && c != U' ') break;
  }
  // Names run from two Han characters (one is never a whole name) to the long
  // transliterated names of some minorities.
  if (name.size() < 2 || name.size() > 20) return std::nullopt;
  return encode(name);
}

constexpr int kMaxAspect = 3;

struct PixDeleter {
  void operator()(PIX *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Grey, about 1400 pixels wide (card text some 40 pixels high) and deskewed.
PixPtr prepare(PIX *raw) {
  PixPtr grey(pixConvertTo8(raw, 0));
  if (!grey) throw Failure("cannot convert the image to grey");
  const int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
  // The scaled page is bounded whatever the shape that reached here.
  const float factor = std::min(1400.0f / static_cast<float>(w), 1400.0f * kMaxAspect / static_cast<float>(h));
  PixPtr scaled(factor < 0.95f || factor > 1.05f ? pixScale(grey.get(), factor, factor) : pixClone(grey.get()));
  if (!scaled) throw Failure("cannot scale the image");
  PixPtr straight(pixDeskew(scaled.get(), 0));
  return straight ? std::move(straight) : std::move(scaled);
}

// Tesseract may be built with OpenMP, and every recognition would then start a team
// of threads of its own. Calls arrive on several threads at once, and teams per call
// oversubscribe the cores badly (eight concurrent recognitions ran ten times slower),
// so parallel regions run on the calling thread alone. Looked up at run time: there is
// nothing to switch off when the library is built without OpenMP. The setting
// belongs to the calling thread, so every thread makes it once.
void serial_openmp() {
  thread_local bool done = false;
  if (done) return;
  using SetLevels = void (*)(int);
  if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
  done = true;
}

std::shared_mutex &global_parameters() {
  static std::shared_mutex m;
  return m;
}

tesseract::TessBaseAPI &recogniser() {
  serial_openmp();
  // One recogniser per thread: a TessBaseAPI must not be shared between threads,
  // and loading the language data costs far more than a recognition.
  thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
  if (!api) {
    // Start-up writes Tesseract's process-wide parameters (debug_file is one), which
    // every recognition reads: a start-up waits for running recognitions and runs alone.
    std::unique_lock<std::shared_mutex> lock(global_parameters());
    auto fresh = std::make_unique<tesseract::TessBaseAPI>();
    if (fresh->Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0)
      throw Failure("cannot start Tesseract with chi_sim+eng");
    fresh->SetVariable("debug_file", "/dev/null");
    api = std::move(fresh);
  }
  return *api;
}

std::string read_text(PIX *pix, tesseract::PageSegMode mode) {
  tesseract::TessBaseAPI &api = recogniser();
  std::shared_lock<std::shared_mutex> lock(global_parameters());
  api.SetPageSegMode(mode);
  api.SetImage(pix);
  api.SetSourceResolution(300);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  api.Clear();
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

bool valid_id_number(std::string_view n) {
  if (n.size() != 18) return false;
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    if (n[i] < '0' || n[i] > '9') return false;
    sum += (n[i] - '0') * kWeights[i];
  }
  if (kCheck[sum % 11] != n[17]) return false;
  auto num = [&](size_t from, size_t len) { return std::stoi(std::string(n.substr(from, len))); };
  int y = num(6, 4), m = num(10, 2), d = num(12, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return y >= 1880 && y <= 2100 && m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] &&
         (m != 2 || d < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)));
}

std::optional<IdCard> fields_from_lines(const std::string &text) {
  std::optional<std::string> name, number;
  std::istringstream lines(text);
  std::string line;
  bool label_alone = false;  // the label ended its line: the name is on the next one
  while (std::getline(lines, line)) {
    std::u32string cps = decode(line);
    if (!name && label_alone) {
      if (cps.find_first_not_of(U" \t\r") == std::u32string::npos) continue;
      label_alone = false;
      if (cps.find(U"性别") == std::u32string::npos) name = han_run(cps, 0);
    } else if (!name) {
      if (size_t from = after_name_label(cps); from != std::u32string::npos) {
        name = han_run(cps, from);
        label_alone = !name && cps.substr(from).find_first_not_of(U" \t\r") == std::u32string::npos;
      }
    }
    if (!number) {
      if (auto candidate = number_in(cps); candidate && valid_id_number(*candidate)) number = candidate;
    }
  }
  if (!name || !number) return std::nullopt;
  return IdCard{*name, *number};
}

std::optional<IdCard> recognise(std::string_view bytes) {
  // Leptonica reports to stderr on its own; the library's log line says enough.
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  const auto *data = reinterpret_cast<const l_uint8 *>(bytes.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (bytes.size() < 12 || pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0)
    throw Failure("not a readable JPEG or PNG image");
  // Photographs arrive compressed to 1920 pixels; far larger ones are refused before
  // they are decoded.
  if (w <= 0 || h <= 0 || w > 8000 || h > 8000) throw Failure("image too large");
  // A card is 1.6 times as wide as high; a photograph of one, either way up with some
  // background, is never three times as long as wide.
  if (std::max(w, h) > kMaxAspect * std::min(w, h)) throw Failure("image shape of no identity card");
  PixPtr raw(pixReadMem(data, bytes.size()));
  if (!raw) throw Failure("not a readable JPEG or PNG image");
  PixPtr page = prepare(raw.get());
  for (auto mode : {tesseract::PSM_AUTO, tesseract::PSM_SINGLE_BLOCK, tesseract::PSM_SPARSE_TEXT}) {
    if (auto card = fields_from_lines(read_text(page.get(), mode))) return card;
  }
  return std::nullopt;
}

}  // namespace morvek::ocr
