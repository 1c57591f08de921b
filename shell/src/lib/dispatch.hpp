// The 31 command names and how a call's name is matched against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvant {

// The forwarding commands follow id_card_ocr in the order of their table.
enum class CommandId : std::uint8_t {
  is_debug,
  is_android,
  get_device_info,
  get_app_version,
  id_card_ocr,
  upload_file,
  delete_file,
  download_file,
  read_shp,
  line_split_polygon,
  line_split_polygon_with_attributes,
  merge_polygon,
  merge_multi_polygon,
  clip_shp,
  buffer_square,
  buffer_round,
  polygon_hole,
  polygon_hole_line_square,
  polygon_hole_line_round,
  polygon_hole_with_attributes,
  join_polygon,
  merge_shp_file,
  intersection,
  fill_hold_around,
  check_and_fix_overlapped,
  check_and_fix_blank,
  pub_encrypt,
  add_proj_search_path,
  geometry_range_to_scale,
  geo_to_image,
  coordinates_to_sheet_number_new,
};

inline constexpr std::size_t kCommandCount = 31;
inline constexpr std::size_t kFirstForwarding = static_cast<std::size_t>(CommandId::id_card_ocr);

// Exact, case-sensitive match: first by length, then by bytes. No allocation.
std::optional<CommandId> match_command(std::string_view name);

}  // namespace quorvant
