// The context the shell is built from.
#include <gtest/gtest.h>

#include "app_context.hpp"

namespace quorvant {
namespace {

// Compares what build_context() delivers with the expected product, window and package data, and
// tests the version and address parsers on their own. The context tests build a fresh context each
// time; one builds two in order to show that the large tables are shared and not copied. The
// parser tests cover refused input as well as accepted input, since both parsers report failure
// through an empty result.
TEST(AppContext, HoldsTheWindowMainAsDefined) {
  AppContext c = build_context();
  EXPECT_EQ(c.config.product_name, "Quorvant");
  EXPECT_EQ(c.config.version, "1.1.3");
  EXPECT_EQ(c.config.identifier, "com.varnel.app");
  ASSERT_EQ(c.config.windows.size(), 1u);
  const WindowDefinition *w = c.window("main");
  // Fatal, because the lines below dereference w. An unknown label gives a null pointer, as the
  // last expectation of this test shows.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Quorvant");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->inner_size.width, 1200);
  EXPECT_EQ(w->inner_size.height, 800);
  // The size limits are optional: the minimum must be present before it is read, and the maximum
  // is absent.
  ASSERT_TRUE(w->min_inner_size);
  EXPECT_EQ(w->min_inner_size->width, 1000);
  EXPECT_EQ(w->min_inner_size->height, 650);
  EXPECT_FALSE(w->max_inner_size);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_FALSE(w->zoom_hotkeys);
  EXPECT_FALSE(w->incognito);
  EXPECT_TRUE(w->javascript);
  EXPECT_FALSE(w->center);
  EXPECT_FALSE(c.config.content_security_policy);
  EXPECT_EQ(c.config.frontend_dist, "../build");
  EXPECT_EQ(c.config.dev_url.port, 1420);
  EXPECT_EQ(c.config.bundle_icons.size(), 5u);
  EXPECT_EQ(c.window("other"), nullptr);
}

TEST(AppContext, PackageDetailsCarryTheParsedVersion) {
  AppContext c = build_context();
  EXPECT_EQ(c.package.name, "Quorvant");
  EXPECT_EQ(c.package.version.major, 1u);
  EXPECT_EQ(c.package.version.minor, 1u);
  EXPECT_EQ(c.package.version.patch, 3u);
  EXPECT_TRUE(c.package.version.pre_release.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "you");
  EXPECT_EQ(c.package.short_name, "varnel");
}

TEST(AppContext, LargeDataIsReferencedInPlace) {
  AppContext a = build_context();
  AppContext b = build_context();
  // This and the next two expectations compare addresses, not contents: a context that copied the
  // data would hold equal bytes at another address and fail.
  EXPECT_EQ(a.assets, &embedded_asset_table());
  EXPECT_EQ(a.window_icon.data(), b.window_icon.data());
  EXPECT_EQ(a.window_icon.data(), window_icon_pixels().data());
  // 32 by 32 pixels at 4 bytes each make 4096. The alpha byte is the last of the four, so row 16,
  // column 16 has it at (16 * 32 + 16) * 4 + 3 = 2115, and the corner pixel has it at 3.
  EXPECT_EQ(a.window_icon.size(), 4096u);
  // The emblem is opaque in its middle and transparent in its corner.
  EXPECT_EQ(a.window_icon[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(a.window_icon[3], 0);
}

// The refused rows mark the limits of the format: too few or too many parts, a leading zero, a
// letter in place of a number, a dash with nothing after it, and empty text.
TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  struct Case {
    const char *text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char *pre, *build;
  } cases[] = {
      {"1.1.3", true, 1, 1, 3, "", ""},
      {"10.0.27", true, 10, 0, 27, "", ""},
      {"1.2.3-beta.1+sha.5", true, 1, 2, 3, "beta.1", "sha.5"},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3.4", false, 0, 0, 0, "", ""},
      {"01.2.3", false, 0, 0, 0, "", ""},
      {"1.2.x", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const auto &c : cases) {
    auto v = parse_semantic_version(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    // Refused rows end here, so the zeros in their number columns are never compared.
    if (!v) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

TEST(DevServerAddress, ParsesSchemeHostAndPort) {
  auto a = parse_dev_server_address("http://localhost:1420");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "http");
  EXPECT_EQ(a->host, "localhost");
  EXPECT_EQ(a->port, 1420);
  // Scheme and port must both be written out; no default port is filled in for http. 99999 is
  // refused because a port ends at 65535.
  EXPECT_FALSE(parse_dev_server_address("localhost:1420"));
  EXPECT_FALSE(parse_dev_server_address("http://localhost"));
  EXPECT_FALSE(parse_dev_server_address("http://localhost:99999"));
}

}  // namespace
}  // namespace quorvant
