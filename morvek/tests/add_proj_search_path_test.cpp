/*
 * Checks how add_proj_search_path changes PROJ's list of folders, by comparing the list before and
 * after the calls. One test adds a real folder from several threads, the other passes values that
 * must leave the list as it was.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <thread>

using namespace geotest;

namespace {

std::vector<std::string> search_paths() {
  std::vector<std::string> out;
  char **p = OSRGetPROJSearchPaths();
  for (char **q = p; q && *q; ++q) out.emplace_back(*q);
  // The list returned by OSR belongs to the caller, so it is freed once the strings are copied.
  CSLDestroy(p);
  return out;
}

TEST(AddProjSearchPath, AddsAFolderAfterTheDefaultsOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("morvek-proj-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string before_read = read_shp(fixture("parcels_gbk.shp").c_str(), 4326);
  auto before = search_paths();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { add_proj_search_path(dir.string().c_str()); });
  for (auto &t : threads) t.join();
  auto after = search_paths();
  // Temporary folders can lie behind symbolic links, so the resolved path is the one to look for.
  std::string canonical = std::filesystem::weakly_canonical(dir).string();
  EXPECT_EQ(std::count(after.begin(), after.end(), canonical), 1);
  for (const auto &p : before) EXPECT_NE(std::find(after.begin(), after.end(), p), after.end()) << p;
  // proj.db is still found: the same shapefile reads the same afterwards.
  EXPECT_EQ(read_shp(fixture("parcels_gbk.shp").c_str(), 4326), before_read);
  std::filesystem::remove_all(dir);
}

TEST(AddProjSearchPath, UnknownFoldersAreIgnored) {
  auto before = search_paths();
  add_proj_search_path("/no/such/folder/for/proj");
  add_proj_search_path("");
  add_proj_search_path(nullptr);
  EXPECT_EQ(search_paths(), before);
}

}  // namespace
