#include "assets/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSvgRenderer>

#include "ui-qt/testing/offscreen.hpp"

namespace marvek::desktop::assets {
namespace {

TEST(Assets, TheFiftyIconsInTableOrder) {
  const std::vector<std::string> first = {"icons/alert.svg", "icons/certificate.svg",
                                          "icons/check.svg"};
  const std::vector<std::string> listed = list("icons");
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3), first);
  EXPECT_EQ(listed.back(), "icons/window-restore.svg");
  EXPECT_EQ(list("icons/"), listed);
  EXPECT_EQ(list("icons//"), listed);
  for (const char* other : {"", "icon", "/icons", "icons/x", "assets"}) {
    EXPECT_TRUE(list(other).empty()) << other;
  }
  for (std::size_t i = 0; i < kIconNames.size(); ++i) {
    EXPECT_EQ(listed[i], "icons/" + std::string(kIconNames[i]) + ".svg");
  }
}

TEST(Assets, EachListedPathLoadsAValidSvgAndNothingElseLoads) {
  ui_qt::offscreen_gui_application();
  for (const std::string& path : list("icons")) {
    auto bytes = load(path);
    ASSERT_TRUE(bytes) << path;
    QSvgRenderer svg(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                static_cast<qsizetype>(bytes->size())));
    EXPECT_TRUE(svg.isValid()) << path;
  }
  for (const char* other : {"icons/nope.svg", "icons/alert", "alert.svg", "icons//alert.svg",
                            "icons/app-icon.svg", "icons/../icons/alert.svg", "/icons/alert.svg"}) {
    EXPECT_FALSE(load(other)) << other;
  }
  EXPECT_TRUE(asset_source()("icons/mic.svg"));
  EXPECT_FALSE(app_icon_svg().empty());
}

}  // namespace
}  // namespace marvek::desktop::assets
