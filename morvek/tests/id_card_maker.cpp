/*
 * Draws made-up identity cards as encoded photographs for tests, and returns them with the name
 * and number printed on them, so that a reader's answer can be compared. A seeded generator picks
 * the person, the card's style and a plan of the shot; Cairo then draws the flat card, and
 * Leptonica holds the photograph it is pasted into, in perspective, before light, blur and noise
 * are added. The random choices share one stream, so adding, dropping or moving a draw changes
 * what a seed gives from there on. A separate function makes a page of plain text with no card on
 * it.
 */
#include "id_card_maker.hpp"

#include <cairo.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvek_test {
namespace {

// A small generator of our own, so the same seed draws the same cards with any
// standard library.
class Rng {
 public:
  // Spreads small seeds over the 64-bit state. A state of zero would stay zero for ever in next(),
  // and the added constant keeps seed 0 away from that.
  explicit Rng(uint32_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  // A xorshift step followed by a multiplication; the upper half of the product is returned
  // because its bits are the better mixed ones.
  uint32_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // Gives 0 to n - 1; n must be above zero, since it is the divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  // Both ends are included: between(1, 12) is 1 + below(12), so 1 to 12.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  // Divides by 2 to the power 32, so the fraction starts at 0 and stays just under 1.
  double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); }
  // Uses up one draw whatever p is and whatever comes out.
  bool chance(double p) { return uniform(0, 1) < p; }
  // The length comes from the array's type, so a list can grow without a count to keep in step.
  // The reference points into the list itself.
  template <typename T, size_t N>
  const T &pick(const T (&list)[N]) { return list[below(static_cast<int>(N))]; }

 private:
  uint64_t s_;
};

// Common surnames and the characters most given names are made of.
const char *const kSurnames[] = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭", "何",
    "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "肖", "田",
    "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "姚",
    "卢", "姜", "崔", "钟", "谭", "陆", "汪", "范", "金", "石", "廖", "贾", "夏", "韦", "付", "方", "白",
    "邹", "孟", "熊", "秦", "邱", "江", "尹", "薛", "闫", "段", "雷", "侯", "龙", "史", "陶", "黎", "贺",
    "顾", "毛", "郝", "龚", "邵", "万", "钱", "严", "覃", "武", "戴", "莫", "孔", "向", "汤", "常", "温"};
const char *const kGiven[] = {
    "伟", "芳", "娜", "秀", "英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛",
    "明", "超", "霞", "平", "刚", "桂", "兰", "华", "建", "国", "志", "红", "玉", "梅", "辉", "文", "斌",
    "宇", "浩", "鹏", "飞", "鑫", "波", "俊", "峰", "海", "晨", "婷", "雪", "琳", "欣", "怡", "佳", "慧",
    "颖", "倩", "丹", "萍", "燕", "玲", "凤", "翠", "云", "莲", "荣", "林", "春", "晓", "亮", "成", "坤",
    "德", "福", "贵", "宝", "生", "龙", "家", "良", "永", "祥", "瑞", "光", "新", "民", "安", "庆", "东",
    "振", "兴", "宏", "鸿", "彬", "博", "涵", "子", "轩", "睿", "泽", "一", "诺", "思", "雨", "萱", "梓",
    "晗", "然", "宁", "君", "淑", "珍", "立", "金", "海", "利", "小", "红", "伦", "阳", "凯", "旭", "鹤"};
// Six digits each, which draw_person relies on: 6 for the region, 8 for the birth date and 3 for
// the sequence make the 17 that the weights cover.
const char *const kRegions[] = {"110105", "110108", "310104", "440106", "440306", "320102", "330106",
                                "510107", "420106", "370102", "210102", "610113", "500103", "120101",
                                "350203", "430104", "410105", "130102", "450103", "530102", "620102"};
const char *const kPlaces[] = {"北京市朝阳区", "上海市徐汇区", "广东省深圳市南山区", "江苏省南京市玄武区",
                               "浙江省杭州市西湖区", "四川省成都市武侯区", "湖北省武汉市江汉区",
                               "山东省济南市历下区", "辽宁省沈阳市和平区", "陕西省西安市雁塔区",
                               "湖南省长沙市芙蓉区", "河南省郑州市金水区", "云南省昆明市五华区"};
const char *const kStreets[] = {"建国路", "人民路", "解放大街", "中山路", "长江路", "和平街", "科技园路",
                                "文化路", "青年大街", "新华路", "胜利街", "光明路"};
// Repeated entries weight the draw: four of the ten are the same, so that one comes up about 40%
// of the time.
const char *const kNations[] = {"汉", "汉", "汉", "汉", "回", "满", "壮", "苗", "土家", "蒙古"};
const char *const kDigitsHan[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// The weight at index i is 2 to the power 17 - i, modulo 11: index 0 gives 2^17, which leaves 7,
// and index 16 gives 2.
constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
// Indexed by the weighted sum modulo 11: remainder 0 gives '1', 1 gives '0' and 2 gives 'X'.
constexpr char kCheck[] = "10X98765432";

// The card is 85.6 mm by 54 mm; it is laid out on a grid of 1011 by 638 units.
constexpr double kCardW = 1011, kCardH = 638;

// The number is plain ASCII, one byte a character, while the Chinese text is UTF-8 with three
// bytes a character. The drawing code cuts strings by bytes and depends on this.
struct Person {
  std::string name, number, sex, nation, address;
  int year, month, day;
};

Person draw_person(Rng &rng) {
  Person p;
  p.name = rng.pick(kSurnames);
  // The count is drawn once, when the loop starts: two given-name characters in about 60% of
  // cases, otherwise one.
  for (int i = rng.chance(0.6) ? 2 : 1; i > 0; --i) p.name += rng.pick(kGiven);
  p.year = rng.between(1940, 2006);
  p.month = rng.between(1, 12);
  // February stays at 28 days, so the date exists whichever year was drawn.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  p.day = rng.between(1, kDays[p.month - 1]);
  char birth[16];
  std::snprintf(birth, sizeof birth, "%04d%02d%02d", p.year, p.month, p.day);
  // One number serves twice: its three digits go into the card number, and its parity decides the
  // sex printed below, odd for male.
  const int sequence = rng.between(1, 999);
  char seq[8];
  std::snprintf(seq, sizeof seq, "%03d", sequence);
  p.number = std::string(rng.pick(kRegions)) + birth + seq;
  int sum = 0;
  // The digits are weighted and summed, and the remainder picks the last character. A sum of 200,
  // for example, leaves 2 (200 - 198), so 'X' is appended.
  for (size_t i = 0; i < 17; ++i) sum += (p.number[i] - '0') * kWeights[i];
  p.number += kCheck[sum % 11];
  p.sex = sequence % 2 ? "男" : "女";
  p.nation = rng.pick(kNations);
  p.address = std::string(rng.pick(kPlaces)) + rng.pick(kStreets) + rng.pick(kDigitsHan) + rng.pick(kDigitsHan) +
              "号" + rng.pick(kDigitsHan) + "单元" + std::to_string(rng.between(101, 2408)) + "室";
  return p;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
struct PixDeleter {
  // pixDestroy takes the address of the pointer and clears it; here it clears this function's own
  // copy.
  void operator()(PIX *p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

// Drawn once for a person and used for both sides, so front and back look like the same card.
struct Style {
  const char *family;  // of the filled-in values
  double tint[3];      // of the card stock
};

// The y position is the text's baseline, not its top. A spacing above zero switches to placing
// single bytes, so it suits ASCII text only: a Chinese character would be cut into three broken
// pieces.
void text(cairo_t *cr, const char *family, bool bold, double size, double x, double baseline, const std::string &s,
          double r, double g, double b, double spacing = 0) {
  cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, r, g, b);
  if (spacing <= 0) {
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, s.c_str());
    return;
  }
  // Fixed advance, as the number is printed.
  for (size_t i = 0; i < s.size(); ++i) {
    // For the card number, 18 characters starting at 330 with a step of 34, the last one starts at
    // 330 + 17 * 34 = 908.
    cairo_move_to(cr, x + spacing * static_cast<double>(i), baseline);
    cairo_show_text(cr, s.substr(i, 1).c_str());
  }
}

// Has to run before anything else is drawn on a side: besides the ground colour it sets the clip
// that keeps later drawing inside the card's outline.
void card_stock(cairo_t *cr, const Style &style, Rng &rng, bool rounded) {
  const double radius = rounded ? 36 : 0;
  cairo_new_path(cr);
  // cairo_arc joins its start to the current point with a straight line, so four corner arcs are
  // enough for the outline. With radius 0 they shrink to sharp corners.
  cairo_arc(cr, kCardW - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, kCardW - radius, kCardH - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, kCardH - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, style.tint[0], style.tint[1], style.tint[2]);
  // The path is kept after filling so that the same outline becomes the clip. Outside it the
  // surface stays transparent, and paste lets the background show through there.
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  // Faint guilloche waves printed on the stock.
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgba(cr, 0.55, 0.7, 0.75, 0.18);
  const double phase = rng.uniform(0, 6);
  // Sixteen waves, 40 units apart from y = 30 to 630, span the 638 units of height; k in the sine
  // shifts each one against the last.
  for (int k = 0; k < 16; ++k) {
    const double y0 = 30 + k * 40;
    cairo_move_to(cr, 0, y0);
    for (double x = 0; x <= kCardW; x += 8) cairo_line_to(cr, x, y0 + 12 * std::sin(x / 41.0 + k + phase));
    cairo_stroke(cr);
  }
}

void portrait_side(cairo_t *cr, const Person &p, const Style &s, Rng &rng, bool rounded) {
  card_stock(cr, s, rng, rounded);
  const char *labels = "Noto Sans CJK SC";
  const double lr = 0.28, lg = 0.42, lb = 0.55;
  text(cr, labels, false, 27, 70, 95, "姓名", lr, lg, lb);
  text(cr, s.family, false, 36, 170, 97, p.name, 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 70, 165, "性别", lr, lg, lb);
  text(cr, s.family, false, 34, 170, 167, p.sex, 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 300, 165, "民族", lr, lg, lb);
  text(cr, s.family, false, 34, 400, 167, p.nation, 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 70, 235, "出生", lr, lg, lb);
  text(cr, s.family, false, 34, 170, 237, std::to_string(p.year), 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 265, 235, "年", lr, lg, lb);
  text(cr, s.family, false, 34, 310, 237, std::to_string(p.month), 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 360, 235, "月", lr, lg, lb);
  text(cr, s.family, false, 34, 405, 237, std::to_string(p.day), 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 455, 235, "日", lr, lg, lb);
  // The address is cut by bytes below, and the flat's digits take one byte rather than three. They
  // begin at byte 45 or later and the address ends by byte 64, so the single cut, at byte 33,
  // falls between two Chinese characters. Longer places or streets would need this checked again.
  text(cr, labels, false, 27, 70, 305, "住址", lr, lg, lb);
  // Eleven characters a line (three bytes each).
  for (size_t i = 0, line = 0; i < p.address.size(); i += 33, ++line)
    text(cr, s.family, false, 34, 170, 307 + 48 * static_cast<double>(line), p.address.substr(i, 33), 0.08, 0.08, 0.08);
  text(cr, labels, false, 27, 70, 565, "公民身份号码", lr, lg, lb);
  text(cr, "DejaVu Sans Mono", false, 38, 330, 568, p.number, 0.08, 0.08, 0.08, 34);
  // The portrait: a grey head and shoulders.
  cairo_set_source_rgb(cr, 0.84, 0.87, 0.89);
  cairo_rectangle(cr, 700, 70, 250, 330);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.55, 0.57, 0.6);
  cairo_arc(cr, 825, 185, 62, 0, 2 * M_PI);
  cairo_fill(cr);
  // Half a circle from pi to 2 pi is the upper half, as y grows downwards. Its flat side rests on
  // the rectangle's lower edge, 70 + 330 = 400.
  cairo_arc(cr, 825, 400, 110, M_PI, 2 * M_PI);
  cairo_fill(cr);
}

void emblem_side(cairo_t *cr, const Person &p, const Style &s, Rng &rng, bool rounded) {
  card_stock(cr, s, rng, rounded);
  cairo_set_source_rgb(cr, 0.8, 0.15, 0.15);
  cairo_set_line_width(cr, 10);
  cairo_arc(cr, 150, 135, 78, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, 150, 135, 38, 0, 2 * M_PI);
  cairo_fill(cr);
  text(cr, "Noto Sans CJK SC", true, 54, 320, 130, "中华人民共和国", 0.1, 0.1, 0.1);
  text(cr, "Noto Sans CJK SC", true, 70, 350, 240, "居民身份证", 0.1, 0.1, 0.1);
  text(cr, "Noto Sans CJK SC", false, 28, 200, 470, "签发机关", 0.1, 0.1, 0.1);
  // The first 18 bytes are six Chinese characters: the province and city, or a municipality with
  // its district.
  text(cr, s.family, false, 34, 360, 472, p.address.substr(0, 18) + "公安局", 0.1, 0.1, 0.1);
  text(cr, "Noto Sans CJK SC", false, 28, 200, 550, "有效期限", 0.1, 0.1, 0.1);
  // Validity starts in the year the holder turns 16, but not before 2008: born in 1985 gives 2008
  // to 2028, born in 2000 gives 2016 to 2036.
  const int from = std::max(p.year + 16, 2008);
  text(cr, s.family, false, 34, 360, 552, std::to_string(from) + ".05.12-" + std::to_string(from + 20) + ".05.12", 0.1,
       0.1, 0.1);
}

struct Quad {
  // photograph fills the corners in this order and paste pairs them with the card's corners by
  // index; a different order in one place would mirror or twist the card.
  double x[4], y[4];  // top left, top right, bottom right, bottom left
};

// The card surface drawn at about the size it takes in the photograph.
Surface draw_card(bool portrait, const Person &p, const Style &s, uint32_t seed, int width, bool rounded) {
  // Keeps the card's proportions: a width of 800 gives 800 * 638 / 1011, rounded to 505.
  const int height = static_cast<int>(std::lround(width * kCardH / kCardW));
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  Cairo cr(cairo_create(surface.get()));
  // After this the side functions can draw in the 1011 by 638 units whatever the pixel size is.
  cairo_scale(cr.get(), width / kCardW, height / kCardH);
  // A generator of its own, so drawing the card takes nothing from the photograph's stream.
  Rng rng(seed);
  if (portrait) portrait_side(cr.get(), p, s, rng, rounded);
  else emblem_side(cr.get(), p, s, rng, rounded);
  // Cairo must finish pending drawing before paste reads the pixels directly.
  cairo_surface_flush(surface.get());
  return surface;
}

// Pastes the card onto the photograph where the quad says, sampling it through the
// projective map from photograph to card.
void paste(PIX *photo, cairo_surface_t *card, const Quad &q) {
  const int cw = cairo_image_surface_get_width(card), ch = cairo_image_surface_get_height(card);
  const int stride = cairo_image_surface_get_stride(card);
  const unsigned char *data = cairo_image_surface_get_data(card);
  // The fit runs from photograph to card, not the other way: each photograph pixel then looks up
  // its colour, which leaves no holes where the card is enlarged.
  PTA *dst = ptaCreate(4), *src = ptaCreate(4);
  const double cx[4] = {0, static_cast<double>(cw), static_cast<double>(cw), 0};
  const double cy[4] = {0, 0, static_cast<double>(ch), static_cast<double>(ch)};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(dst, static_cast<float>(q.x[i]), static_cast<float>(q.y[i]));
    ptaAddPt(src, static_cast<float>(cx[i]), static_cast<float>(cy[i]));
  }
  l_float32 *vc = nullptr;
  getProjectiveXformCoeffs(dst, src, &vc);
  ptaDestroy(&dst);
  ptaDestroy(&src);
  const int pw = pixGetWidth(photo), ph = pixGetHeight(photo);
  // The quad's bounding box, cut to the photograph, so corners outside the picture cost nothing
  // and cannot lead to a write beyond it.
  const int x0 = std::max(0, static_cast<int>(std::floor(*std::min_element(q.x, q.x + 4))));
  const int x1 = std::min(pw - 1, static_cast<int>(std::ceil(*std::max_element(q.x, q.x + 4))));
  const int y0 = std::max(0, static_cast<int>(std::floor(*std::min_element(q.y, q.y + 4))));
  const int y1 = std::min(ph - 1, static_cast<int>(std::ceil(*std::max_element(q.y, q.y + 4))));
  l_uint32 *pixels = pixGetData(photo);
  const int wpl = pixGetWpl(photo);
  // Coordinates outside the card take the nearest edge texel, which lets the interpolation below
  // read one step past the border.
  auto texel = [&](int x, int y, int c) {  // premultiplied, c: 0 b, 1 g, 2 r, 3 a
    x = std::clamp(x, 0, cw - 1);
    y = std::clamp(y, 0, ch - 1);
    return static_cast<double>(data[y * stride + x * 4 + c]);
  };
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // The map has eight coefficients with the ninth fixed at 1. Dividing by this value gives the
      // perspective; the half taken off below moves from pixel corners to texel centres.
      const double d = vc[6] * x + vc[7] * y + 1;
      const double u = (vc[0] * x + vc[1] * y + vc[2]) / d - 0.5, v = (vc[3] * x + vc[4] * y + vc[5]) / d - 0.5;
      if (u < -1 || v < -1 || u > cw || v > ch) continue;
      // floor rather than a cast, because u may be slightly negative: -0.4 must give texel -1 and
      // weight 0.6, where a cast would give 0 and a negative weight.
      const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
      const double fu = u - iu, fv = v - iv;
      double out[4];
      for (int c = 0; c < 4; ++c)
        out[c] = (texel(iu, iv, c) * (1 - fu) + texel(iu + 1, iv, c) * fu) * (1 - fv) +
                 (texel(iu, iv + 1, c) * (1 - fu) + texel(iu + 1, iv + 1, c) * fu) * fv;
      // Outside the card's edge the texels are transparent; blend over the background.
      const double a = out[3] / 255.0 * (u < 0 || v < 0 || u > cw - 1 || v > ch - 1 ? 0.5 : 1.0);
      // Leaves the background untouched where the rounded corners are transparent.
      if (a <= 0) continue;
      l_int32 r, g, b;
      extractRGBValues(pixels[y * wpl + x], &r, &g, &b);
      auto blend = [&](double premult, int under) {
        // Cairo's colours are already multiplied by their alpha, so they are scaled by a over that
        // alpha, which is 1 inside and 0.5 on the outermost rim. On an opaque rim, 200 over a
        // background of 100 gives 100 + 50 = 150, a softened edge.
        return static_cast<l_int32>(std::clamp(premult * (a / std::max(out[3] / 255.0, 1e-6)) + under * (1 - a), 0.0, 255.0));
      };
      composeRGBPixel(blend(out[2], r), blend(out[1], g), blend(out[0], b), &pixels[y * wpl + x]);
    }
  }
  LEPT_FREE(vc);
}

// The surface the card lies on.
Pix background(Shot shot, int w, int h, Rng &rng) {
  Pix pix(pixCreate(w, h, 32));
  l_uint32 *pixels = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  double base[3];
  // Scans get a nearly white, neutral ground; the other shots get one of the coloured surfaces.
  if (shot == Shot::TiltedScan || shot == Shot::FlatScan) {
    const double g = rng.uniform(225, 252);
    base[0] = base[1] = base[2] = g;
  } else {
    static const double kSurfaces[][3] = {{150, 112, 78}, {96, 70, 52}, {70, 74, 80}, {40, 58, 90},
                                          {180, 170, 150}, {60, 90, 60}, {30, 30, 34}};
    const auto &s = rng.pick(kSurfaces);
    std::copy(s, s + 3, base);
  }
  const double grain = shot == Shot::Desk ? rng.uniform(4, 14) : 0;
  // Scaled from a width of 1600, so the grain looks alike at different picture sizes.
  const double period = rng.uniform(3, 9) * w / 1600.0 + 1;
  const double light = rng.uniform(-0.25, 0.25);
  for (int y = 0; y < h; ++y) {
    const double stripe = grain * std::sin(y / period + std::sin(y / 57.0) * 2);
    for (int x = 0; x < w; ++x) {
      // The position runs from -0.5 to 0.5, so a light of 0.25 darkens the left edge to 0.875 and
      // brightens the right to 1.125.
      const double shade = 1 + light * (static_cast<double>(x) / w - 0.5);
      auto c = [&](int k) { return static_cast<l_int32>(std::clamp((base[k] + stripe) * shade, 0.0, 255.0)); };
      composeRGBPixel(c(0), c(1), c(2), &pixels[y * wpl + x]);
    }
  }
  return pix;
}

// Fingers holding the card by its left edge.
void fingers(PIX *photo, const Quad &q, double card_w, Rng &rng) {
  // A point 55% to 70% of the way down the left edge, measured between the quad's own corners, so
  // the fingers follow a turned or leaning card.
  const double t = rng.uniform(0.55, 0.7);
  const double cx = q.x[0] + (q.x[3] - q.x[0]) * t, cy = q.y[0] + (q.y[3] - q.y[0]) * t;
  // Sized by the card. The loop below stops at half the radius on the right, so the fingers reach
  // only a little way over the card.
  const double rx = card_w * 0.07, ry = card_w * 0.045;
  const l_int32 r = rng.between(200, 235), g = rng.between(150, 180), b = rng.between(120, 150);
  l_uint32 *pixels = pixGetData(photo);
  const int wpl = pixGetWpl(photo);
  for (int y = std::max(0, static_cast<int>(cy - ry)); y < std::min<int>(pixGetHeight(photo), cy + ry); ++y)
    for (int x = std::max(0, static_cast<int>(cx - rx)); x < std::min<int>(pixGetWidth(photo), cx + rx * 0.5); ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      if (dx * dx + dy * dy <= 1) composeRGBPixel(r, g, b, &pixels[y * wpl + x]);
    }
}

// Gaussian sensor noise drawn from the seed (Leptonica's own draws from rand(), which
// every thread shares, and the same seed would not give the same photograph).
void add_noise(PIX *photo, double stdev, Rng &rng) {
  l_uint32 *pixels = pixGetData(photo);
  const int wpl = pixGetWpl(photo);
  double spare = 0;
  bool has_spare = false;
  // Box-Muller: two uniform draws give two normal values; one is returned and the other kept for
  // the next call.
  auto gauss = [&] {
    if (has_spare) {
      has_spare = false;
      return spare;
    }
    // u starts just above zero because the logarithm of zero is infinite. The declarations are
    // evaluated from left to right, so u is drawn before v.
    const double u = rng.uniform(1e-12, 1), v = rng.uniform(0, 2 * M_PI), r = std::sqrt(-2 * std::log(u));
    spare = r * std::sin(v);
    has_spare = true;
    return r * std::cos(v);
  };
  for (int y = 0; y < pixGetHeight(photo); ++y)
    for (int x = 0; x < pixGetWidth(photo); ++x) {
      l_int32 c[3];
      extractRGBValues(pixels[y * wpl + x], &c[0], &c[1], &c[2]);
      for (l_int32 &k : c) k = std::clamp(static_cast<l_int32>(std::lround(k + stdev * gauss())), 0, 255);
      composeRGBPixel(c[0], c[1], c[2], &pixels[y * wpl + x]);
    }
}

// Leptonica allocates the buffer, so the bytes are copied into the string and the buffer is freed
// here. A failed encoding throws; quality matters for JPEG only.
std::string encode(PIX *pix, bool png, int quality) {
  l_uint8 *data = nullptr;
  size_t size = 0;
  const int failed = png ? pixWriteMemPng(&data, &size, pix, 0) : pixWriteMemJpeg(&data, &size, pix, quality, 0);
  if (failed) throw std::runtime_error("cannot encode the photograph");
  std::string out(reinterpret_cast<char *>(data), size);
  lept_free(data);
  return out;
}

struct Plan {
  Shot shot;
  int width, height;
  // The angle is in degrees, fill is the card's width as a share of the photograph's, blur is a
  // radius in pixels at a width of 1600, and noise is a standard deviation in grey levels.
  double angle, fill, blur, noise;
  bool png, rounded, two_cards;
  int quality;
  double tilt, tilt_axis;  // degrees the card's plane leans from the camera's, and about which axis
  double focal;            // of the camera, as a share of the photograph's width
  double gradient, gradient_axis;  // light falling off across the photograph, and its direction
  double shadow;           // depth of a soft shadow across part of the photograph, 0: none
  double shadow_at, shadow_axis;
  double dx, dy;  // offset of the card's centre from the photograph's, as shares
};

// Light over the whole photograph, card and all: a gradient from one side to the
// other and, where the photographer's hand or phone stands in the light, a shadow
// with a soft edge.
void light(PIX *photo, const Plan &plan) {
  if (plan.gradient <= 0 && plan.shadow <= 0) return;
  const int w = pixGetWidth(photo), h = pixGetHeight(photo), wpl = pixGetWpl(photo);
  const double gx = std::cos(plan.gradient_axis), gy = std::sin(plan.gradient_axis);
  const double sx = std::cos(plan.shadow_axis), sy = std::sin(plan.shadow_axis);
  const double edge = 0.03 * w;
  l_uint32 *pixels = pixGetData(photo);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Both are divided by the width, so a unit is the same length in either direction and the
      // axes keep their angles in a picture that is not square.
      const double u = (x - w / 2.0) / w, v = (y - h / 2.0) / w;
      // A gradient of 0.6 along x runs from 0.7 at one side to 1.3 at the other.
      double f = 1 + plan.gradient * (u * gx + v * gy);
      if (plan.shadow > 0) {
        // Distance from the shadow's edge in units of 3% of the width. The logistic curve makes
        // the change soft: a shadow of 0.4 multiplies by 0.8 on the edge itself and approaches 0.6
        // well inside.
        const double across = ((u * sx + v * sy) - plan.shadow_at) * w / edge;
        f *= 1 - plan.shadow / (1 + std::exp(-across));
      }
      l_int32 c[3];
      extractRGBValues(pixels[y * wpl + x], &c[0], &c[1], &c[2]);
      for (l_int32 &k : c) k = std::clamp(static_cast<l_int32>(std::lround(k * f)), 0, 255);
      composeRGBPixel(c[0], c[1], c[2], &pixels[y * wpl + x]);
    }
}

// The steps follow a real shot: card and fingers lie on the background, light falls on them
// together, the lens blurs, and the sensor adds noise. Noise must come after the blur, which would
// average it away.
std::string photograph(const Plan &plan, bool portrait, const Person &p, const Style &style, uint32_t seed, Rng &rng) {
  Pix photo = background(plan.shot, plan.width, plan.height, rng);
  const int cards = plan.two_cards ? 2 : 1;
  for (int k = 0; k < cards; ++k) {
    const double card_w = plan.width * plan.fill;
    // The card's seed differs for a second card, so its printed waves differ too.
    Surface card = draw_card(portrait, p, style, seed * 7 + static_cast<uint32_t>(k), static_cast<int>(card_w) + 1,
                             plan.rounded);
    const double card_h = card_w * kCardH / kCardW;
    double cx = plan.width * (0.5 + plan.dx), cy = plan.height * (0.5 + plan.dy);
    // With the fill of 0.44 used for two cards, they cover 5% to 49% and 51% to 95% of the width
    // and do not overlap.
    if (plan.two_cards) cx = plan.width * (k == 0 ? 0.27 : 0.73);
    const double a = plan.angle * M_PI / 180;
    // The card turned in its plane, the plane leant about an axis through the card's
    // centre, and the corners seen through a pinhole camera at the distance where the
    // card fills its share of the photograph.
    const double t = plan.tilt * M_PI / 180, ax = std::cos(plan.tilt_axis), ay = std::sin(plan.tilt_axis);
    // Scans leave the focal length at 0, yet a caller may still ask for a tilt; the fallback of
    // one width keeps the projection from collapsing.
    const double f = (plan.focal > 0 ? plan.focal : 1) * plan.width;
    Quad q;
    const double ux[4] = {-0.5, 0.5, 0.5, -0.5}, uy[4] = {-0.5, -0.5, 0.5, 0.5};
    for (int i = 0; i < 4; ++i) {
      const double px = ux[i] * card_w * std::cos(a) - uy[i] * card_h * std::sin(a);
      const double py = ux[i] * card_w * std::sin(a) + uy[i] * card_h * std::cos(a);
      // Rodrigues' rotation about the axis (ax, ay, 0).
      const double along = px * ax + py * ay;
      const double ox = px - along * ax, oy = py - along * ay;  // the part across the axis
      const double x3 = along * ax + ox * std::cos(t), y3 = along * ay + oy * std::cos(t);
      const double z3 = (ax * py - ay * px) * std::sin(t);
      // A corner leaning away has a positive z3 and is drawn closer to the centre: with f = 1000
      // and z3 = 100 the factor is 0.91.
      q.x[i] = cx + x3 * f / (f + z3);
      q.y[i] = cy + y3 * f / (f + z3);
    }
    paste(photo.get(), card.get(), q);
    if (plan.shot == Shot::Hand) fingers(photo.get(), q, card_w, rng);
  }
  light(photo.get(), plan);
  if (plan.blur > 0) {
    // A blur of 1.5 at a width of 3200 gives a radius of 3, so a window of 7 by 7 pixels. The
    // minimum of 1 keeps a small picture from losing its blur.
    const int r = std::max(1, static_cast<int>(std::lround(plan.blur * plan.width / 1600.0)));
    photo.reset(pixBlockconv(photo.get(), r, r));
  }
  if (plan.noise > 0) add_noise(photo.get(), plan.noise, rng);
  return encode(photo.get(), plan.png, plan.quality);
}

}  // namespace

CardPhotos make_card_photos(uint32_t seed, const CardLook &look) {
  static const char *const kFamilies[] = {"Noto Sans CJK SC", "Noto Serif CJK SC"};
  Rng rng(seed);
  // The person and the style are drawn before the look is consulted, so a seed gives the same name
  // and number whatever look is asked for.
  const Person p = draw_person(rng);
  // A braced list is evaluated from left to right, which fixes the order of these draws.
  Style style{rng.pick(kFamilies), {rng.uniform(0.9, 0.97), rng.uniform(0.92, 0.98), rng.uniform(0.9, 0.97)}};
  // Starts from zero, so a shot that sets no tilt, gradient or shadow has none.
  Plan plan{};
  // A negative value leaves the choice to the seed. A given one skips the draw, so the random
  // choices after it differ from those of the same seed without it.
  plan.shot = look.shot >= 0 ? static_cast<Shot>(look.shot) : static_cast<Shot>(rng.below(4));
  plan.width = look.width ? look.width : rng.between(800, 4000);
  switch (plan.shot) {
    case Shot::FlatScan:
      plan.fill = 1.0;
      plan.angle = 0;
      // The card fills the picture exactly: a width of 1011 gives a height of 638.
      plan.height = static_cast<int>(std::lround(plan.width * kCardH / kCardW));
      break;
    case Shot::TiltedScan:
      plan.fill = rng.uniform(0.78, 0.9);
      plan.angle = rng.uniform(-10, 10);
      plan.height = static_cast<int>(plan.width * 0.72);
      plan.rounded = true;
      break;
    case Shot::Desk:
    case Shot::Hand:
      plan.fill = rng.uniform(0.6, 0.85);
      plan.angle = rng.uniform(-10, 10);
      plan.height = static_cast<int>(plan.width * 0.75);
      plan.tilt = rng.uniform(0, 10);
      plan.tilt_axis = rng.uniform(0, 2 * M_PI);
      plan.focal = rng.uniform(0.8, 1.4);
      if (rng.chance(0.6)) {
        plan.gradient = rng.uniform(0.2, 0.6);
        plan.gradient_axis = rng.uniform(0, 2 * M_PI);
      }
      if (rng.chance(0.3)) {
        plan.shadow = rng.uniform(0.2, 0.45);
        plan.shadow_at = rng.uniform(-0.2, 0.2);
        plan.shadow_axis = rng.uniform(0, 2 * M_PI);
      }
      plan.dx = rng.uniform(-0.04, 0.04);
      plan.dy = rng.uniform(-0.04, 0.04);
      plan.rounded = true;
      break;
  }
  // Negative angles are valid, so a very large number, not -1, stands for "not given".
  if (look.angle < 1e8) plan.angle = look.angle;
  if (look.tilt >= 0) plan.tilt = look.tilt;
  // A given shadow gets a fixed place and direction, with its edge through the middle of the
  // picture; 0 switches it off.
  if (look.shadow >= 0) {
    plan.shadow = look.shadow;
    plan.shadow_at = 0;
    plan.shadow_axis = 0.3;
  }
  if (look.fill > 0) plan.fill = look.fill;
  plan.two_cards = look.two_cards == 1;
  // Comes after the caller's fill on purpose: two cards fit side by side only at this size.
  if (plan.two_cards) {
    plan.fill = 0.44;
    plan.height = static_cast<int>(plan.width * 0.6);
  }
  plan.png = look.png >= 0 ? look.png == 1 : rng.chance(0.25);
  plan.quality = rng.between(70, 90);
  // A clean look makes neither of these draws, because the condition stops at its first part.
  plan.blur = look.clean != 1 && rng.chance(0.3) ? rng.uniform(0.6, 1.5) : 0;
  plan.noise = look.clean != 1 && rng.chance(0.3) ? rng.uniform(3, 9) : 0;
  const bool back_first = look.back_first >= 0 ? look.back_first == 1 : rng.chance(0.2);

  // Indexed by the Shot value, so the order must follow the enumeration.
  static const char *const kShots[] = {"flat scan", "tilted scan", "desk photo", "hand-held photo"};
  char what[200];
  std::snprintf(what, sizeof what, "seed %u: %s %dx%d, %.1f°, leaning %.1f°, card %.0f%%, %s%s%s%s%s%s", seed,
                kShots[static_cast<int>(plan.shot)], plan.width, plan.height, plan.angle, plan.tilt, plan.fill * 100,
                plan.png ? "PNG" : "JPEG", plan.blur > 0 ? ", blurred" : "", plan.noise > 0 ? ", noisy" : "",
                plan.gradient > 0 ? ", light falling off" : "", plan.shadow > 0 ? ", shadowed" : "",
                back_first ? ", back first" : "");
  CardPhotos out;
  out.name = p.name;
  out.number = p.number;
  out.what = what;
  // Both sides share the plan but continue the same random stream, so each gets its own
  // background, fingers and noise.
  std::string front = photograph(plan, true, p, style, seed, rng);
  std::string back = photograph(plan, false, p, style, seed, rng);
  // Swaps the pictures, not their contents: with the back first, front holds the emblem side.
  out.front = back_first ? back : front;
  out.back = back_first ? front : back;
  return out;
}

// A page with telephone and document numbers but no 18-character card number, tilted slightly like
// a real photograph.
std::string make_text_photo(uint32_t seed) {
  Rng rng(seed);
  const int w = 1600, h = 1200;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  Cairo cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 0.97, 0.97, 0.95);
  cairo_paint(cr.get());
  const char *lines[] = {"关于林地调查工作的通知", "各有关单位：", "请于2024年5月20日前完成外业调查，",
                         "联系电话 010 6512 3456 转 8801，", "传真 010 6512 3457。", "编号 2024050100213",
                         "附件：调查表格三份。", "特此通知。"};
  double y = 140;
  for (const char *line : lines) {
    text(cr.get(), "Noto Sans CJK SC", false, 44, 120 + rng.between(0, 20), y, line, 0.1, 0.1, 0.1);
    y += 120;
  }
  cairo_surface_flush(surface.get());
  Pix pix(pixCreate(w, h, 32));
  const unsigned char *data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) {
      // On a little-endian machine Cairo stores blue, green, red and an unused byte, so red is
      // read from index 2.
      const unsigned char *px = data + yy * stride + x * 4;
      composeRGBPixel(px[2], px[1], px[0], pixGetData(pix.get()) + yy * pixGetWpl(pix.get()) + x);
    }
  // Up to 0.05 radians, about 3 degrees, either way; the corners that open up are filled with
  // white.
  Pix turned(pixRotate(pix.get(), static_cast<float>(rng.uniform(-0.05, 0.05)), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  return encode(turned.get(), false, 85);
}

}  // namespace morvek_test
