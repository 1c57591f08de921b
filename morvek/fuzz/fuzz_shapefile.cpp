// The shapefile readers on mutated files: the input is a sequence of parts, each a kind
// byte (.shp .shx .dbf .prj .cpg), a 32-bit little-endian length and the bytes, written
// as one shapefile and read by read_shp and clip_shp.
#include "fuzz_support.hpp"
#include "morvek.h"

namespace {

const char *const kExtensions[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  morvek_fuzz::set_up();
  morvek_fuzz::warm_up_shapefiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto base = morvek_fuzz::work_dir() / "layer";
  for (const char *ext : kExtensions) std::filesystem::remove(base.string() + ext);
  morvek_fuzz::Input in(data, size);
  bool any = false;
  while (in.rest_size() > 0) {
    const unsigned kind = in.byte() % 5;
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(in.byte()) << (8 * i);
    const std::string bytes = in.take(len);
    std::ofstream(base.string() + kExtensions[kind], std::ios::binary | std::ios::app) << bytes;
    any = true;
  }
  if (!any) return 0;
  const std::string shp = base.string() + ".shp";
  read_shp(shp.c_str(), 4326);
  read_shp(shp.c_str(), 0);
  clip_shp(shp.c_str(), morvek_fuzz::kFixtureClip, true);
  clip_shp(shp.c_str(), morvek_fuzz::kFixtureClip, false);
  return 0;
}
