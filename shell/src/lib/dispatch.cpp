/*
 * Takes a call from its name to its reply. invoke_handler matches the name, answers two fixed
 * queries on the spot and posts the others to the task runtime, where run_task runs the body and
 * settles the call. The body is either a local record builder or an entry of the forwarding table,
 * chosen by the numeric value of the command id, so the enum and that table must stay in the same
 * order. Ownership of the call moves into the posted task, which keeps the payload alive until the
 * reply is given.
 */
#include "lib/dispatch.hpp"

#include <utility>

#include <asio/post.hpp>

#include "interface/forwarding.hpp"
#include "interface/native_library.hpp"
#include "interface/system_info.hpp"
#include "lib/command_call.hpp"
#include "lib/task_runtime.hpp"

namespace quorvant {

// A new command must be added under the case for its exact name length; under another length it
// would never match, and its calls would be reported as not found.
std::optional<CommandId> match_command(std::string_view name) {
  using C = CommandId;
  // Names are 8 to 34 bytes long; the length selects the few candidates.
  switch (name.size()) {
    case 8:
      if (name == "is_debug") return C::is_debug;
      if (name == "read_shp") return C::read_shp;
      if (name == "clip_shp") return C::clip_shp;
      break;
    case 10:
      if (name == "is_android") return C::is_android;
      break;
    case 11:
      if (name == "id_card_ocr") return C::id_card_ocr;
      if (name == "upload_file") return C::upload_file;
      if (name == "delete_file") return C::delete_file;
      if (name == "pub_encrypt") return C::pub_encrypt;
      break;
    case 12:
      if (name == "buffer_round") return C::buffer_round;
      if (name == "polygon_hole") return C::polygon_hole;
      if (name == "join_polygon") return C::join_polygon;
      if (name == "intersection") return C::intersection;
      if (name == "geo_to_image") return C::geo_to_image;
      break;
    case 13:
      if (name == "download_file") return C::download_file;
      if (name == "merge_polygon") return C::merge_polygon;
      if (name == "buffer_square") return C::buffer_square;
      break;
    case 14:
      if (name == "merge_shp_file") return C::merge_shp_file;
      break;
    case 15:
      if (name == "get_device_info") return C::get_device_info;
      if (name == "get_app_version") return C::get_app_version;
      break;
    case 16:
      if (name == "fill_hold_around") return C::fill_hold_around;
      break;
    case 18:
      if (name == "line_split_polygon") return C::line_split_polygon;
      break;
    case 19:
      if (name == "merge_multi_polygon") return C::merge_multi_polygon;
      if (name == "check_and_fix_blank") return C::check_and_fix_blank;
      break;
    case 20:
      if (name == "add_proj_search_path") return C::add_proj_search_path;
      break;
    case 23:
      if (name == "polygon_hole_line_round") return C::polygon_hole_line_round;
      if (name == "geometry_range_to_scale") return C::geometry_range_to_scale;
      break;
    case 24:
      if (name == "polygon_hole_line_square") return C::polygon_hole_line_square;
      if (name == "check_and_fix_overlapped") return C::check_and_fix_overlapped;
      break;
    case 28:
      if (name == "polygon_hole_with_attributes") return C::polygon_hole_with_attributes;
      break;
    case 31:
      if (name == "coordinates_to_sheet_number_new") return C::coordinates_to_sheet_number_new;
      break;
    case 34:
      if (name == "line_split_polygon_with_attributes") return C::line_split_polygon_with_attributes;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

Answer run_command(CommandId id, const Payload &args) {
  switch (id) {
    case CommandId::get_device_info: return Answer{true, encode(get_device_info())};
    case CommandId::get_app_version: return Answer{true, encode(get_app_version())};
    // invoke_handler answers these two before a task is posted. The cases also keep their ids, 0
    // and 1, away from the subtraction below, which would wrap around.
    case CommandId::is_debug:
    case CommandId::is_android: return Answer{true, JsonText::serialized("false")};
    default: break;
  }
  // Forwarding ids start at 4, so id_card_ocr gives index 0, upload_file 1 and the last command,
  // 30, gives 26. An id inserted before id_card_ocr needs a case of its own above.
  const auto index = static_cast<std::size_t>(id) - kFirstForwarding;
  return run_forwarding(forwarding_commands()[index], args);
}

// One task per call: every call gets exactly one reply, whatever the body does.
void run_task(CommandId id, CommandCall &call) {
  // Starts as a failure with null, the same answer that an exception in the body leads to. The
  // exception's text goes to the log and not to the page.
  Answer answer{false, JsonText::null()};
  try {
    answer = run_command(id, call.payload);
  } catch (const std::exception &error) {
    interface_log().error("command {} failed: {}", call.name, error.what());
    answer = Answer{false, JsonText::null()};
  } catch (...) {
    answer = Answer{false, JsonText::null()};
  }
  // Settling has a try block of its own, so that a reply function that throws cannot lead into the
  // handlers above and a second reply, and the exception does not escape into the task runtime.
  try {
    settle(call, answer.ok, answer.value);
  } catch (...) {
    // The host's reply channel failed; there is no one left to tell.
  }
}

}  // namespace

void settle(const CommandCall &call, bool ok, const JsonText &value) {
  if (call.reply_text)
    call.reply_text(ok, value);
  else if (call.reply)
    call.reply(ok, nlohmann::json::parse(value.text));
}

bool invoke_handler(CommandCall &call) {
  const auto id = match_command(call.name);
  if (!id) return false;
  if (*id == CommandId::is_debug || *id == CommandId::is_android) {
    settle(call, true, JsonText::serialized("false"));
    return true;
  }
  // The id is copied and the call moved, so the caller's object must not be used for its name or
  // payload afterwards. The lambda is mutable because run_task takes the call by non-const
  // reference. asio::post does not run the task inside this call, so the calling thread is not
  // held up by the body.
  asio::post(task_runtime(), [id = *id, call = std::move(call)]() mutable { run_task(id, call); });
  return true;
}

}  // namespace quorvant
