/*
 * Runs a command by calling a native entry point with the C signature that its table row spells
 * out. row() builds the list of keys and the call_entry() pointer from the same kinds, so the two
 * cannot drift apart. run_forwarding() carries the arguments through two forms: ArgValue as read
 * from the payload, then CArg, whose strings own the bytes the library sees. The result comes back
 * from call_entry() already encoded as reply text.
 */
#include "interface/forwarding.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "interface/native_library.hpp"
#include "lib/json_encoding.hpp"

namespace quorvant {

namespace {

// Value is the type of a key's fallback, C the type the entry point receives; they differ just for
// Text.
template <ArgKind K> struct KindTraits;
template <> struct KindTraits<ArgKind::Text> { using Value = std::string_view; using C = const char *; };
template <> struct KindTraits<ArgKind::Int32> { using Value = std::int32_t; using C = std::int32_t; };
template <> struct KindTraits<ArgKind::Double> { using Value = double; using C = double; };
template <> struct KindTraits<ArgKind::Flag> { using Value = bool; using C = bool; };

template <ResultKind R> struct ResultTraits;
template <> struct ResultTraits<ResultKind::Text> { using C = const char *; };
template <> struct ResultTraits<ResultKind::Flag> { using C = bool; };
template <> struct ResultTraits<ResultKind::Double> { using C = double; };
template <> struct ResultTraits<ResultKind::None> { using C = void; };

// For Text the pointer leads into the string held by arg, so the argument array has to outlive the
// native call. A CArg holding another type than K calls for makes std::get throw.
template <ArgKind K>
typename KindTraits<K>::C c_value(const CArg &arg) {
  if constexpr (K == ArgKind::Text)
    return std::get<std::string>(arg).c_str();
  else
    return std::get<typename KindTraits<K>::C>(arg);
}

// The C signature follows from the row's kinds; this is the only place where the
// entry point's address becomes a function.
template <ResultKind R, ArgKind... K>
std::optional<std::string> call_entry(void *entry, std::span<const CArg> args) {
  using Function = typename ResultTraits<R>::C (*)(typename KindTraits<K>::C...);
  // The address carries no type, so the row's kinds alone decide the signature and must match the
  // library's: row<Text, T, I> calls const char *(const char *, std::int32_t).
  const auto function = reinterpret_cast<Function>(entry);
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> std::optional<std::string> {
    if constexpr (R == ResultKind::None) {
      function(c_value<K>(args[I])...);
      return "null";
    } else if constexpr (R == ResultKind::Text) {
      auto copy = c_char_to_string(function(c_value<K>(args[I])...));
      if (!copy) return std::nullopt;
      return encode_text(*copy);
    } else if constexpr (R == ResultKind::Flag) {
      return encode_flag(function(c_value<K>(args[I])...));
    } else {
      return encode_double(function(c_value<K>(args[I])...));
    }
  }(std::make_index_sequence<sizeof...(K)>{});
}

template <ArgKind K>
struct Key {
  std::string_view name;
  std::optional<typename KindTraits<K>::Value> fallback = std::nullopt;
};

template <ResultKind R, ArgKind... K>
ForwardingCommand row(std::string_view name, Key<K>... keys) {
  return ForwardingCommand{
      name,
      {ForwardingKey{keys.name, K,
                     keys.fallback ? std::optional<ArgValue>(ArgValue{*keys.fallback}) : std::nullopt}...},
      R,
      &call_entry<R, K...>};
}

constexpr ArgKind T = ArgKind::Text, I = ArgKind::Int32, D = ArgKind::Double, B = ArgKind::Flag;
constexpr ResultKind Text = ResultKind::Text, Flag = ResultKind::Flag, Double = ResultKind::Double,
                     None = ResultKind::None;

// The order of keys in a row is the C argument order. A key with a name alone is required, while
// {"nEpsg", 4236} carries a default.
const std::vector<ForwardingCommand> &table() {
  static const std::vector<ForwardingCommand> rows{
      row<Text, T, T>("id_card_ocr", {"szBase64Front"}, {"szBase64Back"}),
      row<Flag, T, T>("upload_file", {"szObjectName"}, {"szFileContent"}),
      row<Flag, T>("delete_file", {"szObjectName"}),
      row<Text, T, T>("download_file", {"szObjectName"}, {"szFilePath"}),
      row<Text, T, I>("read_shp", {"szFilePath"}, {"nEpsg", 4236}),
      row<Text, T, T>("line_split_polygon", {"szSplitLine"}, {"szMultiPolygon"}),
      row<Text, T, T>("line_split_polygon_with_attributes", {"szSplitLine"}, {"szMultiPolygon"}),
      row<Text, T, T, D>("merge_polygon", {"szPolygon1"}, {"szPolygon2"}, {"dTolerance", 1e-10}),
      row<Text, T, D>("merge_multi_polygon", {"szPolygon1"}, {"dTolerance", 1e-10}),
      row<Text, T, T, B>("clip_shp", {"szShpFile"}, {"szClipPolygon"}, {"bFixInvalid", false}),
      row<Text, T, D>("buffer_square", {"szGeometry"}, {"dDistance"}),
      row<Text, T, D, I>("buffer_round", {"szGeometry"}, {"dDistance"}, {"nQuadSegs"}),
      row<Text, T, T>("polygon_hole", {"szPolygon1"}, {"szPolygon2"}),
      row<Text, T, T, I>("polygon_hole_line_square", {"szPolygon"}, {"szLine"}, {"width"}),
      row<Text, T, T, I, I>("polygon_hole_line_round", {"szPolygon"}, {"szLine"}, {"width"}, {"nQuadSegs", 5}),
      row<Text, T, T>("polygon_hole_with_attributes", {"szBeHoled"}, {"szHoler"}),
      row<Text, T, T, T, B>("join_polygon", {"szFilePath"}, {"szClipper"}, {"szExistsPolygon"}, {"bFixInvalid"}),
      row<Text, T, T, T, B, B>("merge_shp_file", {"szSrcFile"}, {"szMergeFile"}, {"szClipper"},
                               {"bFixInvalid", false}, {"bSplitMultiPolygon", false}),
      row<Text, T, T>("intersection", {"szGeometry1"}, {"szGeometry2"}),
      row<Text, T, D>("fill_hold_around", {"szGeometry"}, {"dTolerance"}),
      row<Text, T, B, D>("check_and_fix_overlapped", {"szGeometries"}, {"bFix"}, {"dFixAreaThreshold"}),
      row<Text, T, B, D, D>("check_and_fix_blank", {"szGeometries"}, {"bFix"}, {"dFixAreaThreshold"},
                            {"dTolerance"}),
      row<Text, T, T>("pub_encrypt", {"szData"}, {"szPubkeyFile"}),
      row<None, T>("add_proj_search_path", {"szPath"}),
      row<Double, T, I, I, I>("geometry_range_to_scale", {"szGeoJson"}, {"nWidth"}, {"nHeight"}, {"nOffset"}),
      row<Flag, T, I, I, I, I, T, B, T>("geo_to_image", {"szGeoJson"}, {"nWidth"}, {"nHeight"}, {"nOffset"},
                                        {"nScale"}, {"szPath"}, {"nTile", false}, {"szTilesPath", ""}),
      row<Text, I, D, D>("coordinates_to_sheet_number_new", {"nScale"}, {"dLongitude"}, {"dLatitude"}),
  };
  return rows;
}

// Equals the longest row, geo_to_image with eight keys. run_forwarding() fills its arrays up to
// the row's key count, so a longer row needs this raised first.
constexpr std::size_t kMaxKeys = 8;

Answer failure_null() { return Answer{false, JsonText::null()}; }

}  // namespace

std::span<const ForwardingCommand> forwarding_commands() { return table(); }

Answer run_forwarding(const ForwardingCommand &command, const Payload &args) {
  std::array<ArgValue, kMaxKeys> values;
  const std::size_t count = command.keys.size();
  for (std::size_t i = 0; i < count; ++i) {
    const ForwardingKey &key = command.keys[i];
    // Reading stops at the first bad argument, ahead of the library load, so the caller gets that
    // message even where the library cannot be loaded.
    auto read = read_arg(args, command.name, key.name, key.kind, key.fallback);
    if (auto *error = std::get_if<ArgError>(&read)) return Answer{false, JsonText::of(error->message)};
    values[i] = std::get<ArgValue>(read);
  }

  const NativeLibraryOutcome &library = native_library();
  if (!library.handle) return failure_null();
  void *entry = entry_lookup(library.handle, command.name);
  if (!entry) return failure_null();

  std::array<CArg, kMaxKeys> c_args;
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto *text = std::get_if<std::string_view>(&values[i])) {
      // A C text ends at its first NUL: "ab", NUL, "cd" would reach the library as "ab", so the
      // call is given up instead.
      auto converted = c_text(*text);
      if (!converted) {
        interface_log().debug("{}: a text argument contains a NUL character", command.name);
        return failure_null();
      }
      c_args[i] = std::move(*converted);
    } else {
      std::visit(
          [&](auto value) {
            // std::visit compiles this body for every alternative, and a string_view does not
            // convert implicitly to CArg's std::string. The guard drops that case, which the
            // branch above has already handled.
            if constexpr (!std::is_same_v<decltype(value), std::string_view>) c_args[i] = value;
          },
          values[i]);
    }
  }

  // The span leaves out the unused slots, so its size equals the number of kinds in call_entry().
  auto result = command.call(entry, std::span<const CArg>(c_args.data(), count));
  if (!result) {
    interface_log().debug("{}: the returned text is null or not UTF-8", command.name);
    return failure_null();
  }
  // The result is reply text by now and is wrapped as it stands, unlike the plain error message
  // given to JsonText::of above.
  return Answer{true, JsonText::serialized(std::move(*result))};
}

}  // namespace quorvant
