// The 27 forwarding commands as the tests see them: arguments with every key in
// C order, what the entry point must receive, and what it receives when the
// optional keys are left out.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvant::test {

// Supplies one sample call per command, so that a test can loop over the rows instead of spelling
// out each command. A row holds the named arguments to send and the exact line that the recording
// fake writes when they arrive, once with all keys and once with the optional ones left out.
// required_args() derives the shorter argument set from the same row. The expected lines therefore
// depend on how the fake formats its arguments, and a change there has to be followed here.
enum class Result { Text, Flag, Double, None };

// Rows are filled by position, so a new member or a changed order affects the whole table.
struct ForwardingCase {
  std::string command;
  // An ordered_json keeps the keys as listed, where a plain json would sort them by name. This
  // lets the row be read side by side with the C parameters.
  nlohmann::ordered_json args;        // every key, in C order
  // Must match the fake character for character: texts in quotes, a comma and a space between
  // arguments, and doubles in their shortest form.
  std::string record;                 // what the entry point receives
  // This belongs to the command, not to the key name: nQuadSegs may be left out for
  // polygon_hole_line_round but is required for buffer_round.
  std::vector<std::string> optional;  // keys that have a default
  // Empty when the command has no optional keys, so check optional before comparing against it.
  std::string default_record;         // with the optional keys absent (or null)
  // Follows the C return type: Flag for bool, as in delete_file, and None for the void
  // add_proj_search_path.
  Result result;
};

// The table is built at the first call and shared from then on, so the reference and its rows stay
// valid while the tests run.
inline const std::vector<ForwardingCase> &forwarding_cases() {
  using J = nlohmann::ordered_json;
  // A sample value for an optional key differs from that key's default, so that the two records
  // cannot be confused: polygon_hole_line_round sends nQuadSegs 16 and falls back to 5,
  // geo_to_image sends "/tiles" and falls back to empty text. Some rows also cover number
  // handling. merge_polygon passes the JSON integer 0 for a double and expects 0 in the record,
  // and check_and_fix_blank expects 1e-6 to be written as 1e-06. The szData of pub_encrypt is
  // itself JSON text, so its quotes appear escaped in the record.
  static const std::vector<ForwardingCase> cases{
      {"id_card_ocr", J{{"szBase64Front", "RlJPTlQ="}, {"szBase64Back", "QkFDSw=="}},
       R"(id_card_ocr("RlJPTlQ=", "QkFDSw=="))", {}, "", Result::Text},
      {"upload_file", J{{"szObjectName", "varnel/u1/2026-12-16/a.png"}, {"szFileContent", "QUJD"}},
       R"(upload_file("varnel/u1/2026-12-16/a.png", "QUJD"))", {}, "", Result::Flag},
      {"delete_file", J{{"szObjectName", "varnel/u1/x.png"}}, R"(delete_file("varnel/u1/x.png"))", {}, "",
       Result::Flag},
      {"download_file", J{{"szObjectName", "varnel/u1/x.png"}, {"szFilePath", ""}},
       R"(download_file("varnel/u1/x.png", ""))", {}, "", Result::Text},
      {"read_shp", J{{"szFilePath", "/data/zd.shp"}, {"nEpsg", 4326}}, R"(read_shp("/data/zd.shp", 4326))",
       {"nEpsg"}, R"(read_shp("/data/zd.shp", 4236))", Result::Text},
      {"line_split_polygon", J{{"szSplitLine", "L"}, {"szMultiPolygon", "M"}}, R"(line_split_polygon("L", "M"))",
       {}, "", Result::Text},
      {"line_split_polygon_with_attributes", J{{"szSplitLine", "L"}, {"szMultiPolygon", "M"}},
       R"(line_split_polygon_with_attributes("L", "M"))", {}, "", Result::Text},
      {"merge_polygon", J{{"szPolygon1", "P1"}, {"szPolygon2", "P2"}, {"dTolerance", 0}},
       R"(merge_polygon("P1", "P2", 0))", {"dTolerance"}, R"(merge_polygon("P1", "P2", 1e-10))", Result::Text},
      {"merge_multi_polygon", J{{"szPolygon1", "P1"}, {"dTolerance", 0.001}}, R"(merge_multi_polygon("P1", 0.001))",
       {"dTolerance"}, R"(merge_multi_polygon("P1", 1e-10))", Result::Text},
      {"clip_shp", J{{"szShpFile", "/s.shp"}, {"szClipPolygon", "C"}, {"bFixInvalid", true}},
       R"(clip_shp("/s.shp", "C", true))", {"bFixInvalid"}, R"(clip_shp("/s.shp", "C", false))", Result::Text},
      {"buffer_square", J{{"szGeometry", "G"}, {"dDistance", 5}}, R"(buffer_square("G", 5))", {}, "",
       Result::Text},
      {"buffer_round", J{{"szGeometry", "G"}, {"dDistance", 1.5}, {"nQuadSegs", 8}},
       R"(buffer_round("G", 1.5, 8))", {}, "", Result::Text},
      {"polygon_hole", J{{"szPolygon1", "A"}, {"szPolygon2", "B"}}, R"(polygon_hole("A", "B"))", {}, "",
       Result::Text},
      {"polygon_hole_line_square", J{{"szPolygon", "P"}, {"szLine", "L"}, {"width", 3}},
       R"(polygon_hole_line_square("P", "L", 3))", {}, "", Result::Text},
      {"polygon_hole_line_round", J{{"szPolygon", "P"}, {"szLine", "L"}, {"width", -3}, {"nQuadSegs", 16}},
       R"(polygon_hole_line_round("P", "L", -3, 16))", {"nQuadSegs"}, R"(polygon_hole_line_round("P", "L", -3, 5))",
       Result::Text},
      {"polygon_hole_with_attributes", J{{"szBeHoled", "A"}, {"szHoler", "B"}},
       R"(polygon_hole_with_attributes("A", "B"))", {}, "", Result::Text},
      {"join_polygon", J{{"szFilePath", "/j.shp"}, {"szClipper", "C"}, {"szExistsPolygon", "E"}, {"bFixInvalid", true}},
       R"(join_polygon("/j.shp", "C", "E", true))", {}, "", Result::Text},
      {"merge_shp_file",
       J{{"szSrcFile", "/a.shp"}, {"szMergeFile", "/b.shp"}, {"szClipper", "C"}, {"bFixInvalid", true},
         {"bSplitMultiPolygon", true}},
       R"(merge_shp_file("/a.shp", "/b.shp", "C", true, true))", {"bFixInvalid", "bSplitMultiPolygon"},
       R"(merge_shp_file("/a.shp", "/b.shp", "C", false, false))", Result::Text},
      {"intersection", J{{"szGeometry1", "G1"}, {"szGeometry2", "G2"}}, R"(intersection("G1", "G2"))", {}, "",
       Result::Text},
      {"fill_hold_around", J{{"szGeometry", "G"}, {"dTolerance", 0.5}}, R"(fill_hold_around("G", 0.5))", {}, "",
       Result::Text},
      {"check_and_fix_overlapped", J{{"szGeometries", "GS"}, {"bFix", true}, {"dFixAreaThreshold", 0.25}},
       R"(check_and_fix_overlapped("GS", true, 0.25))", {}, "", Result::Text},
      {"check_and_fix_blank",
       J{{"szGeometries", "GS"}, {"bFix", false}, {"dFixAreaThreshold", 2}, {"dTolerance", 1e-6}},
       R"(check_and_fix_blank("GS", false, 2, 1e-06))", {}, "", Result::Text},
      {"pub_encrypt", J{{"szData", R"({"phone":"13800000000"})"}, {"szPubkeyFile", ""}},
       R"(pub_encrypt("{\"phone\":\"13800000000\"}", ""))", {}, "", Result::Text},
      {"add_proj_search_path", J{{"szPath", "/usr/share/proj"}}, R"(add_proj_search_path("/usr/share/proj"))", {}, "",
       Result::None},
      {"geometry_range_to_scale", J{{"szGeoJson", "G"}, {"nWidth", 800}, {"nHeight", 600}, {"nOffset", 10}},
       R"(geometry_range_to_scale("G", 800, 600, 10))", {}, "", Result::Double},
      {"geo_to_image",
       J{{"szGeoJson", "G"}, {"nWidth", 800}, {"nHeight", 600}, {"nOffset", 10}, {"nScale", 500},
         {"szPath", "/o.png"}, {"nTile", true}, {"szTilesPath", "/tiles"}},
       R"(geo_to_image("G", 800, 600, 10, 500, "/o.png", true, "/tiles"))", {"nTile", "szTilesPath"},
       R"(geo_to_image("G", 800, 600, 10, 500, "/o.png", false, ""))", Result::Flag},
      {"coordinates_to_sheet_number_new", J{{"nScale", 10000}, {"dLongitude", 116.4}, {"dLatitude", 39.9}},
       R"(coordinates_to_sheet_number_new(10000, 116.4, 39.9))", {}, "", Result::Text},
  };
  return cases;
}

// The arguments with only the required keys.
inline nlohmann::json required_args(const ForwardingCase &c) {
  // Starts as an object because a default json is null, which is what would remain if a row had
  // only optional keys.
  nlohmann::json args = nlohmann::json::object();
  // Copies into a plain json, so the keys end up sorted and the C order is lost: geo_to_image
  // yields nHeight, nOffset, nScale, nWidth, szGeoJson, szPath. A row without optional keys is
  // copied whole.
  for (const auto &[key, value] : c.args.items())
    if (std::find(c.optional.begin(), c.optional.end(), key) == c.optional.end()) args[key] = value;
  return args;
}

}  // namespace quorvant::test
