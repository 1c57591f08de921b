#include "mapsheet/sheet_number.hpp"

#include <cmath>
#include <cstdio>

namespace morvek::mapsheet {
namespace {

// Sheet sizes in units of 1/8 arc-second, which makes every size of the series an
// integer (1:500 is 9.375" × 6.25").
constexpr int64_t kPerDegree = 3600 * 8;

struct Series {
  int32_t denominator;
  char letter;
  int64_t dlon;
  int64_t dlat;
};

constexpr Series kSeries[] = {
    {500, 'K', 75, 50},           {1000, 'J', 150, 100},        {2000, 'I', 300, 200},
    {5000, 'H', 900, 600},        {10000, 'G', 1800, 1200},     {25000, 'F', 3600, 2400},
    {50000, 'E', 7200, 4800},     {100000, 'D', 14400, 9600},   {250000, 'C', 43200, 28800},
    {500000, 'B', 86400, 57600},  {1000000, 0, 6 * kPerDegree, 4 * kPerDegree},
};

// Degrees → units, floored. A boundary given in decimal degrees (116.1) arrives as the
// double nearest to it, which may lie a hair below: a value that is the double nearest
// to a boundary counts as on it. Nothing else moves, so a value just below 180° or 88°
// stays inside the series.
int64_t units(double degrees) {
  auto boundary = [](int64_t u) { return static_cast<double>(u) / kPerDegree; };
  auto u = static_cast<int64_t>(std::floor(degrees * kPerDegree));
  if (boundary(u) > degrees) --u;  // the product was rounded up onto the next boundary
  if (boundary(u + 1) == degrees) ++u;
  return u;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::optional<int32_t> series_scale(int32_t denominator) {
  if (denominator <= 0) return std::nullopt;
  for (const Series &s : kSeries)
    if (s.denominator >= denominator) return s.denominator;
  return std::nullopt;
}

std::optional<std::string> sheet_number(int32_t denominator, double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat) || lon < -180.0 || lon >= 180.0 || lat < 0.0 || lat >= 88.0)
    return std::nullopt;
  const Series *series = nullptr;
  for (const Series &s : kSeries)
    if (s.denominator == denominator) series = &s;
  if (!series) return std::nullopt;

  const int64_t x = units(lon) + 180 * kPerDegree;  // from 180°W
  const int64_t y = units(lat);
  const int64_t million_w = 6 * kPerDegree, million_h = 4 * kPerDegree;
  const int64_t row = floor_div(y, million_h);     // 0 = A
  const int64_t column = floor_div(x, million_w);  // 0 = column 1
  if (row < 0 || row > 21 || column < 0 || column > 59) return std::nullopt;

  char out[24];
  std::snprintf(out, sizeof out, "%c%02d", static_cast<char>('A' + row), static_cast<int>(column + 1));
  if (series->letter == 0) return std::string(out);

  // Rows inside the 1:1,000,000 sheet are counted from its north edge, columns from
  // its west edge, both from 1.
  const int64_t rows = million_h / series->dlat;
  const int64_t r = rows - (y - row * million_h) / series->dlat;
  const int64_t c = (x - column * million_w) / series->dlon + 1;
  const int width = rows > 999 ? 4 : 3;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%c%0*lld%0*lld", series->letter, width, static_cast<long long>(r), width,
                static_cast<long long>(c));
  return std::string(out) + tail;
}

}  // namespace morvek::mapsheet
