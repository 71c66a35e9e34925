/*
 * Covers the icon cache from lookup to tinted pixels, its two kinds of error, and the folder
 * source that can feed it. The cache tests use in-memory tables, while the folder test writes real
 * files to a temporary directory.
 */
#include "ui-qt/icons/icon_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "ui-qt/icons/assets.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/testing/sample_view.hpp"

namespace marvek::ui_qt {
namespace {

TEST(IconCache, RastersPerSizeTintedWithTheIconColour) {
  offscreen_gui_application();
  IconCache icons(table_assets(testing::sample_icons()));
  const auto red = icons.get("dot", 32, 32, {229, 57, 53, 255});
  ASSERT_TRUE(red.has_value());
  const QImage& img = **red;
  EXPECT_EQ(img.size(), QSize(32, 32));
  // Inside the circle the icon's colour, outside transparent.
  EXPECT_EQ(QColor(img.pixel(16, 16)), QColor(229, 57, 53));
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
  // A half-transparent tint keeps the drawing's shape at half the alpha.
  const auto faint = icons.get("dot", 32, 32, {0, 0, 255, 128});
  ASSERT_TRUE(faint.has_value());
  // The centre is fully covered by the drawing, so its alpha is the tint's own; the tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(qAlpha((*faint)->pixel(16, 16)), 128, 1);
  // One raster per size, however many tints.
  EXPECT_EQ(icons.rasters(), 1u);
  // This compares pointers, not pixels: the repeated request must return the same cached entry,
  // even after another tint was added.
  EXPECT_EQ(*icons.get("dot", 32, 32, {229, 57, 53, 255}), *red);
  ASSERT_TRUE(icons.get("dot", 64, 64, {229, 57, 53, 255}).has_value());
  EXPECT_EQ(icons.rasters(), 2u);
}

TEST(IconCache, MissingAndBrokenIconsAreErrors) {
  offscreen_gui_application();
  // The broken icon has an entry in the table, so its lookup succeeds and the failure comes from
  // parsing.
  IconCache icons(table_assets({{"icons/broken.svg", "<svg"}}));
  const auto missing = icons.get("nope", 16, 16, {0, 0, 0, 255});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "there is no icon \"nope\"");
  const auto broken = icons.get("broken", 16, 16, {0, 0, 0, 255});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "the icon \"broken\" is not a valid SVG image");
}

TEST(DirectoryAssets, ReadsFilesUnderItsFolderOnly) {
  marvek::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "icons");
  std::ofstream(dir.path() / "icons" / "a.svg") << "<svg/>";
  std::ofstream(dir.path() / "secret") << "no";
  // The root is the inner folder, so "../secret" names a file that does exist and must be refused
  // for its name.
  const AssetSource assets = directory_assets(dir.path() / "icons");
  ASSERT_TRUE(assets("a.svg").has_value());
  EXPECT_EQ(assets("a.svg")->size(), 6u);
  // The first five names break the rules for names; "missing.svg" passes them and fails when it is
  // read.
  for (const char* bad : {"../secret", "/etc/passwd", "", "a//b", "./a.svg", "missing.svg"}) {
    EXPECT_FALSE(assets(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace marvek::ui_qt
