// The GeoJSON readers: the polygon operations' reader (extent, local frame, features,
// writer) and the map-sheet reader, on one text each run.
#include "boundary.hpp"
#include "fuzz_support.hpp"
#include "geometry/geojson.hpp"
#include "mapsheet/scale.hpp"
#include "mapsheet/shapes.hpp"
#include "morvek.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  morvek_fuzz::set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The copy adds the terminating NUL that c_str() readers need. They stop at the first NUL in the
  // input, while read_shapes is handed the whole string.
  const std::string text(reinterpret_cast<const char *>(data), size);
  namespace geo = morvek::geo;
  // Failure is the expected refusal of bad input; an exception of another type would escape and
  // end the run.
  try {
    nlohmann::json j = geo::parse_json(text.c_str(), "fuzz");
    geo::Extent e;
    geo::add_extent(j, e);
    // Declared before items and out, so it is destroyed after the geometries they hold.
    geo::Geos geos;
    // Built only once add_extent has filled the extent it is made from.
    geo::LocalFrame frame(e);
    auto items = geo::read_items(geos, j, frame.to_metric(), "fuzz");
    std::vector<geo::OutFeature> out;
    for (auto &it : items) out.push_back({std::move(it.geom), std::move(it.properties)});
    (void)geo::feature_collection(geos, out, frame.to_input());
  } catch (const morvek::Failure &) {
  }
  // A separate try, so this reader runs even when the first one refused the text.
  try {
    auto shapes = morvek::mapsheet::read_shapes(text);
    (void)morvek::mapsheet::extent_of(shapes);
  } catch (const morvek::Failure &) {
  }
  (void)geometry_range_to_scale(text.c_str(), 800, 600, 10);
  return 0;
}
