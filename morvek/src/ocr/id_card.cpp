#include "ocr/id_card.hpp"

#include "boundary.hpp"
#include "ocr/card_image.hpp"
#include "ocr/glyph_match.hpp"
#include "ocr/utf8.hpp"
#include "settings.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <sstream>
#include <vector>

namespace morvek::ocr {
namespace {

constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr char kCheck[] = "10X98765432";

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

// Whether the recogniser's character stands for a digit or X of a number.
bool digit_like(char32_t c) {
  const char32_t d = as_digit(c);
  return (d >= U'0' && d <= U'9') || d == U'X';
}

std::optional<std::string> number_in(const std::u32string &line) {
  // Drop everything but digit-like characters, keeping the longest runs together.
  std::u32string digits;
  for (char32_t c : line) {
    if (digit_like(c)) digits += as_digit(c);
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

// A line's text without the spaces the recogniser puts between its words.
std::u32string squeezed(const std::u32string &text) {
  std::u32string out;
  for (char32_t c : text)
    if (c != U' ') out += c;
  return out;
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

// The page is read with the system's Chinese model and the number with its English
// one restricted to what a number holds. The name is read with the more accurate
// Chinese model installed beside the library (the system's fast models take many
// similar characters for one another, consistently), and where that one hesitates,
// with the system's model of the Han script, trained apart, as a second opinion.
enum class Model { Chinese, Han, Digits, Accurate };

constexpr const char *kLanguages[] = {"chi_sim", "HanS", "eng", "chi_sim"};

// The folder of the accurate model, or empty when it is not installed (the name is
// then read by the system's two models).
const std::string &accurate_model_folder() {
  static const std::string folder = [] {
    std::error_code ec;
    try {
      const std::filesystem::path dir = library_folder() / "tessdata";
      if (std::filesystem::is_regular_file(dir / "chi_sim.traineddata", ec)) return dir.string() + "/";
    } catch (const Failure &) {
      // No folder to look in: the system's models read the name.
    }
    return std::string();
  }();
  return folder;
}

tesseract::TessBaseAPI &recogniser(Model model) {
  serial_openmp();
  // One recogniser per thread and model: a TessBaseAPI must not be shared between
  // threads, and loading the language data costs far more than a recognition.
  thread_local std::unique_ptr<tesseract::TessBaseAPI> apis[std::size(kLanguages)];
  if (!apis[0]) {
    // Start-up writes Tesseract's process-wide parameters (debug_file is one), which
    // every recognition reads: a start-up waits for running recognitions and runs alone.
    // A model's start-up also sets parameters of its own for every recogniser, so all
    // start at once, in one order (the order a card first needs them in): a card read
    // before the last of them started was read differently from the same card after.
    std::unique_lock<std::shared_mutex> lock(global_parameters());
    for (Model m : {Model::Chinese, Model::Digits, Model::Accurate, Model::Han}) {
      if (m == Model::Accurate && accurate_model_folder().empty()) continue;
      auto fresh = std::make_unique<tesseract::TessBaseAPI>();
      const char *language = kLanguages[static_cast<int>(m)];
      const char *folder = m == Model::Accurate ? accurate_model_folder().c_str() : nullptr;
      if (fresh->Init(folder, language, tesseract::OEM_LSTM_ONLY) != 0)
        throw Failure(std::string("cannot start Tesseract with ") + language);
      fresh->SetVariable("debug_file", "/dev/null");
      if (m == Model::Digits) fresh->SetVariable("tessedit_char_whitelist", "0123456789X");
      // The name's characters come with the model's other choices for each.
      if (m == Model::Accurate) fresh->SetVariable("lstm_choice_mode", "2");
      apis[static_cast<int>(m)] = std::move(fresh);
    }
  }
  auto &api = apis[static_cast<int>(model)];
  if (!api) throw Failure(std::string("no recogniser for ") + kLanguages[static_cast<int>(model)]);
  return *api;
}

struct Glyph {
  char32_t c;
  int left, top, right, bottom;
  float confidence;
  std::u32string others;  // the model's other choices for it, with `choices`
};

struct Line {
  std::u32string text;  // words separated by one space
  std::vector<Glyph> glyphs;
  int left, top, right, bottom;
  double slope = 0;  // of the baseline, down to the right
};

struct Box {
  int left, top, right, bottom;
};

// Recognises the page (or the box of it) and gives its lines with every character's
// place and confidence.
std::vector<Line> read_lines(Model model, PIX *page, tesseract::PageSegMode mode, const Box *box = nullptr,
                             const char *blacklist = "", bool choices = false) {
  tesseract::TessBaseAPI &api = recogniser(model);
  std::shared_lock<std::shared_mutex> lock(global_parameters());
  api.SetVariable("tessedit_char_blacklist", blacklist);
  api.SetPageSegMode(mode);
  api.SetImage(page);
  api.SetSourceResolution(300);
  if (box) api.SetRectangle(box->left, box->top, box->right - box->left, box->bottom - box->top);
  std::vector<Line> lines;
  if (api.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    constexpr auto kSymbol = tesseract::RIL_SYMBOL;
    if (it && !it->Empty(kSymbol)) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
        if (!text) continue;
        if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
          Line &line = lines.emplace_back();
          it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
          int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
          if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 > x1)
            line.slope = static_cast<double>(y2 - y1) / (x2 - x1);
        } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
          lines.back().text += U' ';
        }
        Glyph g{};
        const std::u32string cps = decode(text.get());
        g.c = cps.empty() ? U' ' : cps[0];
        it->BoundingBox(kSymbol, &g.left, &g.top, &g.right, &g.bottom);
        g.confidence = it->Confidence(kSymbol);
        if (choices) {
          tesseract::ChoiceIterator choice(*it);
          do {
            const char *other = choice.GetUTF8Text();
            const std::u32string o = other ? decode(other) : std::u32string();
            if (o.size() == 1 && o[0] != g.c) g.others += o[0];
          } while (choice.Next());
        }
        lines.back().text += cps;
        lines.back().glyphs.push_back(g);
      } while (it->Next(kSymbol));
    }
  }
  api.Clear();
  return lines;
}

PixPtr clipped(PIX *page, const Box &b) {
  BOX *region = boxCreate(b.left, b.top, b.right - b.left, b.bottom - b.top);
  PixPtr out(pixClipRectangle(page, region, nullptr));
  boxDestroy(&region);
  return out;
}

// Box around a line's stretch from x `from`, with room above and below.
Box stretch(const Line &line, int from, PIX *page) {
  const int h = line.bottom - line.top;
  return Box{std::max(0, from), std::max(0, line.top - h / 2), std::min<int>(pixGetWidth(page), line.right + h),
             std::min<int>(pixGetHeight(page), line.bottom + h / 2)};
}


constexpr l_uint32 kPrint = 100;  // grey below which the straightened card is print

// Whether print reaches column x of the grey picture between rows top and bottom.
bool column_has_ink(PIX *grey, int x, int top, int bottom) {
  for (int y = std::max(0, top); y < std::min<int>(bottom, pixGetHeight(grey)); ++y) {
    l_uint32 value = 255;
    pixGetPixel(grey, x, y, &value);
    if (value < kPrint) return true;
  }
  return false;
}

bool has_ink(PIX *grey) {
  for (int y = 0; y < pixGetHeight(grey); ++y) {
    const l_uint32 *line = pixGetData(grey) + y * pixGetWpl(grey);
    for (int x = 0; x < pixGetWidth(grey); ++x)
      if (GET_DATA_BYTE(line, x) < kPrint) return true;
  }
  return false;
}

// What a name may not hold: Latin letters and digits. Punctuation stays readable,
// or the marks between label and name would be taken for characters.
constexpr char kNotInNames[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A model takes a character for a similar one at one size and not at another: the
// name is read at several sizes. The confusions come with high confidence, so
// agreement counts, not confidence.
constexpr float kAccurateScales[] = {1.15f, 1.0f, 0.8f, 0.7f, 0.6f, 0.5f};
constexpr float kSystemScales[] = {1.15f, 0.85f, 0.6f, 0.45f};

// How the name's picture is prepared before it is scaled: as it is, its strokes
// darkened (a blurred or faint character's thin strokes vanish in the model's
// input otherwise), or cut to its print with a margin of a quarter of its height.
enum class Look { Plain, Darker, Darkest, Blackest, Tight };

struct View {
  float scale;
  Look look;
};

// The views the accurate model reads the name in. Its plain readings alone agree
// on a wrong name at five of six sizes; on twelve views the most a wrong name got on
// the tuning cards was seven, and a right one mostly all twelve.
constexpr View kViews[] = {{0.6f, Look::Plain},   {0.7f, Look::Plain},    {0.8f, Look::Plain},
                           {0.9f, Look::Plain},   {1.0f, Look::Plain},    {1.15f, Look::Plain},
                           {0.7f, Look::Darker},  {0.7f, Look::Darkest},  {0.9f, Look::Darkest},
                           {0.8f, Look::Tight},   {0.7f, Look::Tight},    {0.9f, Look::Blackest}};
// Views that settle the name on their own, and how far the name the sizes agree on
// must lead the next reading of the views otherwise.
constexpr long kSettling = 10, kLead = 3;

// The picture in `look`, and how far right of and below the given picture's top left
// corner it starts.
struct Prepared {
  PixPtr pix;
  int x = 0, y = 0;
};
Prepared prepared(PIX *name_pix, Look look) {
  switch (look) {
    case Look::Plain: break;
    case Look::Darker: return {PixPtr(pixGammaTRC(nullptr, name_pix, 0.6f, 0, 255))};
    case Look::Darkest: return {PixPtr(pixGammaTRC(nullptr, name_pix, 0.4f, 0, 255))};
    case Look::Blackest: return {PixPtr(pixGammaTRC(nullptr, name_pix, 0.25f, 0, 255))};
    case Look::Tight: {
      PixPtr binary(pixThresholdToBinary(name_pix, 140));
      BOX *print = nullptr;
      if (!binary || pixClipToForeground(binary.get(), nullptr, &print) != 0 || !print) break;
      l_int32 x = 0, y = 0, w = 0, h = 0;
      boxGetGeometry(print, &x, &y, &w, &h);
      boxDestroy(&print);
      const int margin = h / 4;
      const Box around{std::max(0, x - margin), std::max(0, y - margin), x + w + margin, y + h + margin};
      return {clipped(name_pix, around), around.left, around.top};
    }
  }
  return {PixPtr(pixClone(name_pix))};
}

// The reading of the name's picture by `model` in `view`: the Han characters from x
// `from` of the page (the picture's left edge standing at `left`), or empty. With
// `glyphs`, each character with its place in the name's picture and the model's
// other choices for it.
std::u32string name_reading(Model model, View view, PIX *name_pix, int left, int from,
                            std::vector<Glyph> *glyphs = nullptr) {
  if (glyphs) glyphs->clear();
  auto [pix, offset, down] = prepared(name_pix, view.look);
  if (!pix) return {};
  const float scale = view.scale;
  PixPtr sized(pixScale(pix.get(), scale, scale));
  if (!sized) return {};
  auto lines = read_lines(model, sized.get(), tesseract::PSM_SINGLE_LINE, nullptr, kNotInNames, glyphs != nullptr);
  if (lines.empty()) return {};
  std::u32string name;
  for (const Glyph &glyph : lines[0].glyphs) {
    if (left + offset + (glyph.left + glyph.right) / (2 * scale) < from) continue;
    if (!is_han(glyph.c) && glyph.c != U'·') {
      if (name.empty()) continue;  // marks between the label and the name
      break;
    }
    name += glyph.c;
    if (glyphs) {
      auto at = [&](int v) { return static_cast<int>(std::lround(v / scale)); };
      glyphs->push_back({glyph.c, offset + at(glyph.left), down + at(glyph.top), offset + at(glyph.right),
                        down + at(glyph.bottom), glyph.confidence, glyph.others});
    }
  }
  return name;
}

// The non-empty readings by `model` at each of `scales`.
std::vector<std::u32string> name_readings(Model model, std::span<const float> scales, PIX *name_pix, int left,
                                          int from) {
  std::vector<std::u32string> readings;
  for (float scale : scales)
    if (auto name = name_reading(model, {scale, Look::Plain}, name_pix, left, from); !name.empty())
      readings.push_back(name);
  return readings;
}

struct Tally {
  std::vector<std::u32string> leaders;  // the readings read most often
  long count = 0;                       // how often each of them was read
  long runner_up = 0;                   // how often the next most frequent reading was
};

Tally tally(const std::vector<std::u32string> &readings) {
  Tally t;
  for (const auto &r : readings) {
    const long n = std::count(readings.begin(), readings.end(), r);
    if (n > t.count) t = Tally{{r}, n, t.count};
    else if (n == t.count && std::find(t.leaders.begin(), t.leaders.end(), r) == t.leaders.end())
      t.leaders.push_back(r);
  }
  for (const auto &r : readings)
    if (std::find(t.leaders.begin(), t.leaders.end(), r) == t.leaders.end())
      t.runner_up = std::max(t.runner_up, static_cast<long>(std::count(readings.begin(), readings.end(), r)));
  return t;
}

// The name as the sizes agree on it (the accurate model's plain readings, seconded
// by the Han-script model), or nullopt. The accurate model's reading stands when all
// its six sizes give it. Otherwise no other reading may come twice from it, nor three
// times from the Han-script model: a blurred or noisy character it takes for a
// similar one at most sizes is where the two disagree. Then its reading stands when
// four of its sizes give it; given by two or three only, when the Han-script model
// reads it at three of its four sizes too (blurred photographs make the accurate
// model waver, and a plurality of its readings is then often wrong).
std::optional<std::u32string> sizes_agree(PIX *name_pix, int left, int from,
                                          std::vector<std::u32string> accurate_readings) {
  const Tally accurate = tally(accurate_readings);
  if (accurate.count == std::ssize(kAccurateScales)) return accurate.leaders[0];
  if (accurate.count < 2 || accurate.runner_up >= 2) return std::nullopt;
  const std::vector<std::u32string> han = name_readings(Model::Han, kSystemScales, name_pix, left, from);
  const Tally second = tally(han);
  if (second.count >= 3 && (accurate.leaders.size() != 1 || second.leaders[0] != accurate.leaders[0]))
    return std::nullopt;
  if (accurate.count >= 4 && accurate.leaders.size() == 1) return accurate.leaders[0];
  std::optional<std::u32string> seconded;
  for (const auto &leader : accurate.leaders) {
    if (std::count(han.begin(), han.end(), leader) < 3) continue;
    if (seconded) return std::nullopt;  // both of a tie seconded
    seconded = leader;
  }
  return seconded;
}

// Where the views do not settle the name, the characters are told by their shape:
// the views that give the name's most frequent length (this many at least) name what
// each character may be, with the model's other choices for it; each character's
// picture is matched against these drawn in the installed typefaces (match_glyph).
// The name stands only when every character is told clearly. The model takes a
// character for a similar one consistently (萱 for 宣, 晗 for 普, 白 for 自 in all
// twelve views), so a character the views agree on is checked too.
constexpr size_t kAlike = 7;

// The cells of the name's characters, given where the views put them, and the grey
// below which the name is print. Tesseract's boxes of a character stray by a third of
// it, but Han characters are set on a fixed pitch: the print from the first
// character's ink to the last's is cut into equal cells, each cut moved to the column
// of least ink near it.
std::optional<std::vector<Box>> character_cells(PIX *name_pix, const std::vector<Box> &at, int &threshold) {
  const int n = static_cast<int>(at.size());
  std::vector<int> heights;
  int top = pixGetHeight(name_pix), bottom = 0;
  for (const Box &b : at) {
    heights.push_back(b.bottom - b.top);
    top = std::min(top, b.top);
    bottom = std::max(bottom, b.bottom);
  }
  std::nth_element(heights.begin(), heights.begin() + n / 2, heights.end());
  const int h = std::max(4, heights[static_cast<size_t>(n / 2)]);
  top = std::max(0, top - h / 3);
  bottom = std::min(pixGetHeight(name_pix), bottom + h / 3);
  if (bottom - top < 4) return std::nullopt;
  const int width = pixGetWidth(name_pix);
  // Faint or blurred print stays well above a fixed threshold's grey: ink is what is
  // darker than halfway from the stock to the print's darkest.
  std::vector<int> values;
  for (int y = top; y < bottom; ++y) {
    const l_uint32 *line = pixGetData(name_pix) + y * pixGetWpl(name_pix);
    for (int x = 0; x < width; ++x) values.push_back(static_cast<int>(GET_DATA_BYTE(line, x)));
  }
  auto quantile = [&](double q) {
    const auto k = static_cast<long>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + k, values.end());
    return values[static_cast<size_t>(k)];
  };
  const int stock = quantile(0.5), darkest = quantile(0.02);
  if (stock - darkest < 40) return std::nullopt;
  threshold = (stock + darkest) / 2;
  PixPtr dark(pixThresholdToBinary(name_pix, threshold));
  // Specks of noise are not the name's print.
  PixPtr binary(dark ? pixSelectBySize(dark.get(), 3, 3, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr) : nullptr);
  if (!binary) return std::nullopt;
  std::vector<int> ink(static_cast<size_t>(width), 0);
  for (int y = top; y < bottom; ++y) {
    const l_uint32 *line = pixGetData(binary.get()) + y * pixGetWpl(binary.get());
    for (int x = 0; x < width; ++x) ink[static_cast<size_t>(x)] += GET_DATA_BIT(line, x);
  }
  int x0 = -1, x1 = -1;
  for (int x = std::max(0, at.front().left - h / 2); x < std::min(width, at.front().right) && x0 < 0; ++x)
    if (ink[static_cast<size_t>(x)] > 0) x0 = x;
  for (int x = std::min(width - 1, at.back().right + h / 2); x >= std::max(0, at.back().left) && x1 < 0; --x)
    if (ink[static_cast<size_t>(x)] > 0) x1 = x;
  if (x0 < 0 || x1 <= x0) return std::nullopt;
  // A character read in part (its left half taken for the character, its right for
  // another) has its print beyond its box: out to a gap as wide as between characters.
  const int gap = std::max(2, h / 4);
  for (int x = x0 - 1; x >= 0 && x0 - x <= gap; --x)
    if (ink[static_cast<size_t>(x)] > 0) x0 = x;
  for (int x = x1 + 1; x < width && x - x1 <= gap; ++x)
    if (ink[static_cast<size_t>(x)] > 0) x1 = x;
  // A character's print fills some 0.92 of its advance.
  const double pitch = (x1 - x0 + 1) / (n - 0.08);
  auto cut = [&](int k) {
    if (k == 0) return x0;
    if (k == n) return x1 + 1;
    const double nominal = x0 + k * pitch - 0.04 * pitch;
    const int reach = std::max(1, static_cast<int>(pitch / 5));
    int best = static_cast<int>(std::lround(nominal));
    for (int x = std::max(x0, best - reach); x <= std::min(x1, best + reach); ++x)
      if (ink[static_cast<size_t>(x)] < ink[static_cast<size_t>(best)] ||
          (ink[static_cast<size_t>(x)] == ink[static_cast<size_t>(best)] && std::abs(x - nominal) < std::abs(best - nominal)))
        best = x;
    return best;
  };
  std::vector<Box> cells;
  for (int k = 0; k < n; ++k) {
    cells.push_back({cut(k), top, cut(k + 1), bottom});
    if (cells.back().right - cells.back().left < 4) return std::nullopt;
  }
  return cells;
}

// Each character of the name the views read most often, as its shape tells it (none
// where it does not clearly), or nullopt where the views leave no doubt or the
// characters cannot be cut apart.
std::optional<std::vector<std::optional<char32_t>>> shapes_told(PIX *name_pix, const std::vector<std::u32string> &read,
                                                                const std::vector<std::vector<Glyph>> &glyphs) {
  std::vector<size_t> lengths;
  for (const auto &r : read)
    if (!r.empty()) lengths.push_back(r.size());
  if (lengths.empty()) return std::nullopt;
  size_t length = 0;
  long most = 0;
  for (size_t l : lengths)
    if (const long n = std::count(lengths.begin(), lengths.end(), l); n > most) most = n, length = l;
  std::vector<size_t> alike;
  for (size_t i = 0; i < read.size(); ++i)
    if (read[i].size() == length && glyphs[i].size() == length) alike.push_back(i);
  if (alike.size() < kAlike) return std::nullopt;
  // What each character may be: what the views read there and the model's other choices.
  std::vector<std::u32string> candidates(length);
  bool doubt = false;
  for (size_t k = 0; k < length; ++k) {
    auto add = [&](char32_t c) {
      if (is_han(c) && candidates[k].find(c) == std::u32string::npos) candidates[k] += c;
    };
    for (size_t i : alike) add(read[i][k]);
    for (size_t i : alike)
      for (char32_t c : glyphs[i][k].others) add(c);
    doubt = doubt || candidates[k].size() > 1;
  }
  if (!doubt) return std::nullopt;
  // Where the views put each character.
  auto median = [&](size_t at, int Glyph::*side) {
    std::vector<int> v;
    for (size_t i : alike) v.push_back(glyphs[i][at].*side);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::vector<Box> at(length);
  for (size_t k = 0; k < length; ++k)
    at[k] = {median(k, &Glyph::left), median(k, &Glyph::top), median(k, &Glyph::right), median(k, &Glyph::bottom)};
  int threshold = 0;
  const auto cells = character_cells(name_pix, at, threshold);
  if (!cells) return std::nullopt;
  std::vector<std::optional<char32_t>> told(length);
  for (size_t k = 0; k < length; ++k) {
    PixPtr grey = clipped(name_pix, (*cells)[k]);
    PixPtr print(grey ? pixThresholdToBinary(grey.get(), threshold) : nullptr);
    if (!print) return std::nullopt;
    const std::vector<char32_t> options(candidates[k].begin(), candidates[k].end());
    if (const GlyphMatch match = match_glyph(print.get(), options); match.pick) told[k] = options[*match.pick];
  }
  return told;
}

std::optional<std::u32string> told_by_shape(PIX *name_pix, const std::vector<std::u32string> &read,
                                            const std::vector<std::vector<Glyph>> &glyphs) {
  const auto told = shapes_told(name_pix, read, glyphs);
  if (!told) return std::nullopt;
  std::u32string name;
  for (const auto &c : *told) {
    if (!c) return std::nullopt;
    name += *c;
  }
  return name;
}

// Whether the shapes clearly tell one of the name's characters as another.
bool shapes_deny(const std::u32string &name, PIX *name_pix, const std::vector<std::u32string> &read,
                 const std::vector<std::vector<Glyph>> &glyphs) {
  const auto told = shapes_told(name_pix, read, glyphs);
  if (!told || told->size() != name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if ((*told)[k] && (*told)[k] != name[k]) return true;
  return false;
}

// The name as the models agree on it, or nullopt. With the accurate model, its
// reading in ten of its twelve views stands; else the name the sizes agree on, when
// it also leads the views' readings by three; else the name its characters' shapes
// tell. Without it, the system's two models must each read the same at three of four
// sizes.
std::optional<std::u32string> voted_name(PIX *name_pix, int left, int from) {
  if (!accurate_model_folder().empty()) {
    std::vector<std::u32string> read(std::size(kViews)), views;
    std::vector<std::vector<Glyph>> glyphs(std::size(kViews));
    for (size_t i = 0; i < std::size(kViews); ++i) {
      if ((read[i] = name_reading(Model::Accurate, kViews[i], name_pix, left, from, &glyphs[i])).empty()) continue;
      views.push_back(read[i]);
      // Settled whatever the views left would read.
      if (std::count(views.begin(), views.end(), read[i]) >= kSettling) return read[i];
    }
    const Tally all = tally(views);
    if (all.count >= kSettling && all.leaders.size() == 1) return all.leaders[0];
    if (all.leaders.size() != 1 || all.count - all.runner_up < kLead) return told_by_shape(name_pix, read, glyphs);
    // The plain sizes, read already among the views but for the smallest.
    std::vector<std::u32string> sizes;
    for (float scale : kAccurateScales) {
      const auto *view = std::find_if(std::begin(kViews), std::end(kViews),
                                      [&](const View &v) { return v.look == Look::Plain && v.scale == scale; });
      std::u32string name = view != std::end(kViews) ? read[static_cast<size_t>(view - std::begin(kViews))]
                                                     : name_reading(Model::Accurate, {scale, Look::Plain}, name_pix, left, from);
      if (!name.empty()) sizes.push_back(std::move(name));
    }
    const auto agreed = sizes_agree(name_pix, left, from, std::move(sizes));
    if (agreed != all.leaders[0]) return told_by_shape(name_pix, read, glyphs);
    // Sizes and views may agree on a similar character a blurred print is taken for
    // most of the time (逛 for 莲, 萍 for 萱 at seven of twelve views): its shape denies it.
    if (shapes_deny(*agreed, name_pix, read, glyphs)) return std::nullopt;
    return agreed;
  }
  std::optional<std::u32string> agreed;
  for (Model model : {Model::Chinese, Model::Han}) {
    const Tally t = tally(name_readings(model, kSystemScales, name_pix, left, from));
    if (t.count < 3 || t.leaders.size() != 1 || (agreed && t.leaders[0] != *agreed)) return std::nullopt;
    agreed = t.leaders[0];
  }
  return agreed;
}

// The name read again from its own stretch of the card, Chinese characters only.
std::optional<std::string> read_name(PIX *page, const Line &line, const Line *label) {
  // The name starts after its label: the label's characters, or whatever stands
  // apart from the rest of the line by a wide gap near its start.
  const auto &g = line.glyphs;
  size_t first = 0;  // the name's first character
  for (size_t i = 0; i < g.size() && i < 3; ++i) {
    const int height = std::max(1, g[i].bottom - g[i].top);
    if (g[i].c == U'姓' || g[i].c == U'名') first = i + 1;
    if (i + 1 < g.size() && g[i + 1].left - g[i].right > 1.3 * height) {
      first = i + 1;
      break;
    }
  }
  if (!g.empty() && first >= g.size()) return std::nullopt;
  // Some room before the first character, but not as far as the label.
  const int room = (line.bottom - line.top) / 2;
  int from = g.empty()   ? line.left
             : first > 0 ? std::max(g[first - 1].right + 2, g[first].left - room)
                         : g[0].left - room;
  // The stretch from the label on, to tell whether the name's first character is
  // cut through.
  const int start = label ? label->left - room : g.empty() ? from : g[0].left - room;
  Box box = stretch(line, start, page);
  if (label) {
    box.top = std::min(box.top, std::max(0, label->top - room));
    box.bottom = std::max(box.bottom, std::min<int>(pixGetHeight(page), label->bottom + room));
  }
  // A character the page's reading missed may end the name.
  box.right = std::min<int>(pixGetWidth(page), box.right + 3 * (line.bottom - line.top) / 2);
  if (box.right - box.left < 8 || box.bottom - box.top < 8) return std::nullopt;
  // Print between the label and the name's first character as read (the page's
  // reading put it on a line of its own) is the name's: it is read from the label on.
  if (label && from > label->right + 4) {
    const Box gap{label->right + 2, box.top, from, box.bottom};
    if (PixPtr gap_pix = clipped(page, gap); gap_pix && has_ink(gap_pix.get())) from = label->right + 2;
  }
  // A name cut through its first or last character is a wrong name. The page's reading
  // may miss that character (faint or blurred): the stretch then reaches on to the gap
  // beside it, within a character and a half (the gap to the label is wider).
  const int reach = 3 * (line.bottom - line.top) / 2;
  auto ink_at = [&](int x) { return column_has_ink(page, x, box.top, box.bottom); };
  auto gap_from = [&](int x, int step) -> std::optional<int> {
    for (int k = 0; k < reach && x >= 0 && x < static_cast<int>(pixGetWidth(page)); ++k, x += step)
      if (!ink_at(x)) return x;
    return std::nullopt;
  };
  if (ink_at(box.left)) {
    const auto gap = label ? std::nullopt : gap_from(box.left - 1, -1);
    if (!gap) return std::nullopt;
    box.left = from = *gap;
  }
  if (ink_at(box.right - 1)) {
    const auto gap = gap_from(box.right, 1);
    if (!gap) return std::nullopt;
    box.right = *gap + 1;
  }
  // The name is read without its label, whose remains would be read as characters.
  const Box name_box{std::clamp(from - 3, box.left, box.right - 8), box.top, box.right, box.bottom};
  PixPtr name_pix = clipped(page, name_box);
  if (!name_pix) return std::nullopt;
  const std::optional<std::u32string> agreed = voted_name(name_pix.get(), name_box.left, from);
  if (!agreed) return std::nullopt;
  if (agreed->size() < 2 || agreed->size() > 20) return std::nullopt;
  // The line of another field taken for the name's, or the name's label itself.
  for (const char32_t *label : {U"姓名", U"性别", U"民族", U"出生", U"住址"})
    if (agreed->find(label) != std::u32string::npos) return std::nullopt;
  return encode(*agreed);
}

// The number read again from its own stretch, with digits and X only: from the black
// and white page, and where that fails from the grey one (thresholding sometimes
// breaks a digit in two, which makes nineteen).
std::optional<std::string> read_number(PIX *page, PIX *grey, const Line &line) {
  // After the label's last character, or from the first digit when no label was read.
  int from = line.left;
  const auto label = std::find_if(line.glyphs.begin(), line.glyphs.end(), [](const Glyph &g) { return g.c == U'码'; });
  if (label != line.glyphs.end()) {
    from = label->right + 2;
  } else {
    for (const Glyph &g : line.glyphs) {
      if (g.c >= U'0' && g.c <= U'9') {
        from = g.left - (g.bottom - g.top) / 2;
        break;
      }
    }
  }
  const Box box = stretch(line, from, page);
  for (PIX *picture : {page, grey})
    for (const Line &l : read_lines(Model::Digits, picture, tesseract::PSM_SINGLE_LINE, &box))
      if (auto n = number_in(l.text); n && valid_id_number(*n)) return n;
  return std::nullopt;
}

size_t digit_count(const std::u32string &s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), digit_like));
}

enum class Side { Unknown, Portrait, Emblem };

struct Reading {
  Side side = Side::Unknown;
  std::optional<IdCard> card;
  double skew = 0;  // radians the lines run down to the right
};

// How far the page's long lines run down to the right (the median of their baselines),
// in radians. Where no edge sets the card apart from what it lies on (a tilted scan on
// white), deskewing the whole photograph often finds no angle; the recogniser's lines do.
double skew_of(const std::vector<Line> &lines, int page_width) {
  std::vector<double> slopes;
  for (const Line &l : lines)
    if (l.right - l.left > page_width / 5 && l.glyphs.size() >= 6) slopes.push_back(l.slope);
  if (slopes.size() < 3) return 0;
  std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
  return std::atan(slopes[slopes.size() / 2]);
}

// How far down the page the name's line may start: on the straightened card it starts
// at a sixth of the height, and at a fifth on a photograph taken whole with its margin.
constexpr double kNameDepth = 0.33;

// Lines this far askew are straightened and read again.
constexpr double kMaxSkew = 0.6 * M_PI / 180;

// The lines printed to the right of `label` on the same height (the value of a label
// the recogniser put on a line of its own, in one piece or several), left to right.
std::vector<const Line *> all_beside(const std::vector<Line> &lines, const Line &label) {
  std::vector<const Line *> found;
  const int middle = (label.top + label.bottom) / 2;
  for (const Line &l : lines)
    if (&l != &label && l.left >= label.right && middle >= l.top && middle <= l.bottom) found.push_back(&l);
  std::sort(found.begin(), found.end(), [](const Line *a, const Line *b) { return a->left < b->left; });
  return found;
}

const Line *beside(const std::vector<Line> &lines, const Line &label) {
  const auto found = all_beside(lines, label);
  return found.empty() ? nullptr : found.front();
}

bool blank_after(const std::u32string &text, size_t from) {
  return text.find_first_not_of(U" ", from) == std::u32string::npos;
}

size_t han_count(const Line &l) {
  return static_cast<size_t>(std::count_if(l.glyphs.begin(), l.glyphs.end(), [](const Glyph &g) { return is_han(g.c); }));
}

// Where the name is printed, found from the number's digits when the page's reading
// missed the name's line (small and blurred photographs): the fields stand in fixed
// places on the card, and the digits' pitch gives its scale. In pitches from the
// number's first digit, the name runs from 13.8 to 12.7 above it, and starts 4.7 to
// its left, past the label's end at 6.1.
std::optional<Line> name_place(const Line &number) {
  std::vector<const Glyph *> digits;
  for (const Glyph &g : number.glyphs)
    if (digit_like(g.c)) digits.push_back(&g);
  if (digits.size() < 14) return std::nullopt;
  const double pitch = std::hypot(digits.back()->left - digits.front()->left, digits.back()->top - digits.front()->top) /
                       static_cast<double>(digits.size() - 1);
  if (pitch < 8) return std::nullopt;
  // A page still turned a little: the offsets turn with the number's baseline.
  const double turn = std::atan(number.slope), c = std::cos(turn), s = std::sin(turn);
  auto at = [&](double across, double down) {
    return std::pair{static_cast<int>(std::lround(digits.front()->left + pitch * (across * c - down * s))),
                     static_cast<int>(std::lround(digits.front()->top + pitch * (across * s + down * c)))};
  };
  const auto [left, top] = at(-5.5, -14.2);
  const auto [right, bottom] = at(3, -12.8);
  if (left < 0 || top < 0) return std::nullopt;
  return Line{U"", {}, left, top, right, bottom};
}

// The name's label when the recogniser put it on a line of its own.
const Line *label_of(const std::vector<Line> &lines, const Line &name) {
  const int middle = (name.top + name.bottom) / 2;
  for (const Line &l : lines) {
    const size_t from = after_name_label(l.text);
    if (&l != &name && from != std::u32string::npos && blank_after(l.text, from) && l.right <= name.left &&
        middle >= l.top && middle <= l.bottom)
      return &l;
  }
  return nullptr;
}

// Reads one upright page: the lines first, then the name and the number each from its
// own stretch.
Reading read_card(PIX *page, PIX *grey) {
  Reading out;
  const std::vector<Line> lines = read_lines(Model::Chinese, page, tesseract::PSM_SPARSE_TEXT);
  out.skew = skew_of(lines, pixGetWidth(page));
  const Line *name_line = nullptr, *number_line = nullptr;
  std::optional<std::string> page_number;
  bool labelled = false, portrait_mark = false;
  Line unlabelled;
  // The name is the card's first line of Chinese, its label before it or on a line of
  // its own.
  const Line *top = nullptr;
  for (const Line &l : lines)
    if (han_count(l) >= 2 && (!top || l.top < top->top)) top = &l;
  if (top) {
    if (size_t from = after_name_label(top->text); from != std::u32string::npos) {
      labelled = true;
      const auto values = blank_after(top->text, from) ? all_beside(lines, *top) : std::vector<const Line *>{top};
      if (values.size() == 1) {
        name_line = values.front();
      } else {
        // Nothing read beside the label, or the name broken into pieces (a blurred
        // character's strokes taken for lines of their own): the stretch from the
        // label to the last piece is read on its own.
        const int h = top->bottom - top->top;
        unlabelled = Line{U"", {}, top->right + h / 2, top->top, top->right + 6 * h, top->bottom};
        if (!values.empty()) {
          unlabelled.left = std::min(unlabelled.left, values.front()->left);
          for (const Line *piece : values) {
            unlabelled.right = std::max(unlabelled.right, piece->right);
            unlabelled.top = std::min(unlabelled.top, piece->top);
            unlabelled.bottom = std::max(unlabelled.bottom, piece->bottom);
          }
        }
        name_line = &unlabelled;
      }
    } else {
      name_line = top;
    }
  }
  for (const Line &line : lines) {
    const std::u32string &text = line.text;
    if (auto n = number_in(text); n && valid_id_number(*n)) {
      page_number = n;
      number_line = &line;
    } else if (!number_line && digit_count(text) >= 14) {
      number_line = &line;
    } else if (!number_line && text.find(U"号码") != std::u32string::npos) {
      number_line = blank_after(text, text.find(U"号码") + 2) ? beside(lines, line) : &line;
    }
    // The recogniser splits the marks into words.
    const std::u32string marks = squeezed(text);
    for (const char32_t *mark : {U"居民身份证", U"签发机关", U"有效期限", U"人民共和国"})
      if (marks.find(mark) != std::u32string::npos) out.side = Side::Emblem;
    if (marks.find(U"身份号码") != std::u32string::npos) portrait_mark = true;
  }
  // Digits alone do not tell the way up (upside down, many still read as digits).
  if (labelled || page_number || portrait_mark) out.side = Side::Portrait;
  // The name's line missed: the first line of Chinese is below the card's top third
  // (another field's) or none was read.
  std::optional<Line> placed;
  if (number_line && !labelled && (!name_line || name_line->top > kNameDepth * pixGetHeight(page)))
    if ((placed = name_place(*number_line))) name_line = &*placed;
  if (!number_line || !name_line || name_line->top > number_line->top) return out;
  // The name is printed in the card's top third; a line below it is another field's
  // (the address, where the recogniser missed the name's line).
  if (name_line->top > kNameDepth * pixGetHeight(page)) return out;
  std::optional<std::string> number = read_number(page, grey, *number_line);
  if (!number) number = page_number;
  if (!number) return out;
  auto name = read_name(grey, *name_line, label_of(lines, *name_line));
  // Read where the name should be: the line of sex and nation below, should the place
  // be off, is not taken for a name.
  if (name && placed)
    for (const char *value : {"男", "女"})
      if (name->find(value) != std::string::npos) name.reset();
  if (name) out.card = IdCard{*name, *number};
  return out;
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
  // Recognition needs grey only: a JPEG's luminance is decoded alone, a quarter of
  // the memory and time of the colour picture (a CMYK one has none, and is read whole).
  PixPtr raw(format == IFF_JFIF_JPEG ? pixReadMemJpeg(data, bytes.size(), 0, 1, nullptr, L_JPEG_READ_LUMINANCE)
                                     : nullptr);
  if (!raw) raw.reset(pixReadMem(data, bytes.size()));
  if (!raw) throw Failure("not a readable JPEG or PNG image");
  PixPtr page = straightened_card(raw.get());
  // Upright first; a card handed upside down reads the other way round.
  for (int turn = 0; turn < 2; ++turn) {
    Reading reading = read_card(ink(page.get()).get(), page.get());
    if (!reading.card && reading.side != Side::Emblem && std::abs(reading.skew) > kMaxSkew) {
      const auto angle = static_cast<float>(-reading.skew);
      if (PixPtr level{pixRotate(page.get(), angle, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0)}) {
        Reading again = read_card(ink(level.get()).get(), level.get());
        if (again.card || reading.side == Side::Unknown) reading = again;
      }
    }
    if (reading.card || reading.side != Side::Unknown) return reading.card;
    page.reset(pixRotate180(nullptr, page.get()));
    if (!page) throw Failure("cannot turn the image");
  }
  return std::nullopt;
}

}  // namespace morvek::ocr
