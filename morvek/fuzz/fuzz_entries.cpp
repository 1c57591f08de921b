// Every entry point with argument texts and numbers taken from the input: its first
// byte picks the entry point, numbers follow, then the texts cut at NUL bytes. Paths
// the library would write are kept inside the harness's own folder.
#include "fuzz_support.hpp"
#include "morvek.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  morvek_fuzz::set_up();
  morvek_fuzz::warm_up_shapefiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  morvek_fuzz::Input in(data, size);
  const int which = in.byte() % 27;
  const double d1 = in.number(), d2 = in.number();
  const int32_t i1 = in.int32(), i2 = in.int32(), i3 = in.int32(), i4 = in.int32();
  const bool b1 = in.byte() & 1, b2 = in.byte() & 1;
  const std::string t1 = in.text(), t2 = in.text(), t3 = in.text();
  const char *a = t1.c_str(), *b = t2.c_str(), *c = t3.c_str();
  // Small sizes keep each run short; the entry points' own bounds are fuzzed by i1..i4.
  const int32_t side = i2 % 2048, edge = i3 % 2048;
  const std::string png = (morvek_fuzz::work_dir() / "map.png").string();
  switch (which) {
    case 0: id_card_ocr(a, b); break;
    case 1: download_file(a, b); break;
    case 2: line_split_polygon(a, b); break;
    case 3: line_split_polygon_with_attributes(a, b); break;
    case 4: polygon_hole(a, b); break;
    case 5: polygon_hole_with_attributes(a, b); break;
    case 6: intersection(a, b); break;
    case 7: pub_encrypt(a, b); break;
    case 8: buffer_square(a, d1); break;
    case 9: fill_hold_around(a, d1); break;
    case 10: merge_multi_polygon(a, d1); break;
    case 11: read_shp(a, i1); break;
    case 12: merge_polygon(a, b, d1); break;
    case 13: buffer_round(a, d1, i1); break;
    case 14: polygon_hole_line_square(a, b, i1); break;
    case 15: polygon_hole_line_round(a, b, i1, i2); break;
    case 16: clip_shp(a, b, b1); break;
    case 17: join_polygon(a, b, c, b1); break;
    case 18: merge_shp_file(a, b, c, b1, b2); break;
    case 19: check_and_fix_overlapped(a, b1, d1); break;
    case 20: check_and_fix_blank(a, b1, d1, d2); break;
    case 21: coordinates_to_sheet_number_new(i1, d1, d2); break;
    case 22: upload_file(a, b); break;
    case 23: delete_file(a); break;
    case 24: geo_to_image(a, side, edge, i4 % 64, i1, png.c_str(), b1, b); break;
    case 25: geometry_range_to_scale(a, i1, i2, i3); break;
    default: add_proj_search_path(a); break;
  }
  return 0;
}
