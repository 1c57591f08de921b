// The forwarding table calls each entry point with the C signature that the
// library's own header declares.
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "../../morvek/include/morvek.h"
#include "interface/forwarding.hpp"

namespace quorvant {
namespace {

// Compares two descriptions of the same functions, both reduced to text such as "bool(text)". One
// signature() overload builds it from the function type declared in the C header, the other from a
// row of the forwarding table. The test then matches the two by entry name.
template <class T>
std::string c_kind() {
  // A type outside this list becomes "?", a word the table side cannot produce, so the comparison
  // fails instead of passing unnoticed.
  if constexpr (std::is_same_v<T, const char *>) return "text";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  else if constexpr (std::is_same_v<T, double>) return "double";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, void>) return "void";
  else return "?";
}

template <class R, class... A>
std::string signature(R (*)(A...)) {
  std::string text = c_kind<R>() + "(";
  ((text += c_kind<A>() + ","), ...);
  // Drops the comma after the last parameter. Without parameters the text ends in "(" and stays as
  // it is, giving "void()".
  if (text.back() == ',') text.pop_back();
  return text + ")";
}

std::string signature(const ForwardingCommand &row) {
  // The enumerator's number is the index, so both arrays must follow the order of their enums. The
  // orders differ: "bool" is 1 among the results but 3 among the kinds.
  static const char *const results[] = {"text", "bool", "double", "void"};
  static const char *const kinds[] = {"text", "int32", "double", "bool"};
  std::string text = std::string(results[static_cast<int>(row.result)]) + "(";
  for (const auto &key : row.keys) text += std::string(kinds[static_cast<int>(key.kind)]) + ",";
  if (text.back() == ',') text.pop_back();
  return text + ")";
}

// Only the declared type is used: the test does not link the library.
#define ENTRY(name) {#name, signature(static_cast<decltype(&::name)>(nullptr))}

TEST(ForwardingTable, MatchesTheLibraryHeader) {
  const std::map<std::string, std::string> header{
      ENTRY(id_card_ocr), ENTRY(upload_file), ENTRY(delete_file), ENTRY(download_file), ENTRY(read_shp),
      ENTRY(line_split_polygon), ENTRY(line_split_polygon_with_attributes), ENTRY(merge_polygon),
      ENTRY(merge_multi_polygon), ENTRY(clip_shp), ENTRY(buffer_square), ENTRY(buffer_round),
      ENTRY(polygon_hole), ENTRY(polygon_hole_line_square), ENTRY(polygon_hole_line_round),
      ENTRY(polygon_hole_with_attributes), ENTRY(join_polygon), ENTRY(merge_shp_file), ENTRY(intersection),
      ENTRY(fill_hold_around), ENTRY(check_and_fix_overlapped), ENTRY(check_and_fix_blank), ENTRY(pub_encrypt),
      ENTRY(add_proj_search_path), ENTRY(geometry_range_to_scale), ENTRY(geo_to_image),
      ENTRY(coordinates_to_sheet_number_new),
  };
  // The loop below walks only the table's rows, so an entry absent from the table would go
  // unnoticed without this count.
  ASSERT_EQ(forwarding_commands().size(), header.size());
  for (const auto &row : forwarding_commands()) {
    const auto it = header.find(std::string(row.name));
    ASSERT_NE(it, header.end()) << row.name;
    EXPECT_EQ(signature(row), it->second) << row.name;
  }
}

}  // namespace
}  // namespace quorvant
