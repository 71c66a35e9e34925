#include "ui-qt/render/renderer.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "build_paths.hpp"
#include "ui-qt/icons/assets.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/testing/sample_view.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt {
namespace {

using testing::SampleView;

// Pixels whose largest channel difference exceeds `fuzz` (0..1), as `compare -fuzz` counts them.
std::int64_t differing_pixels(const QImage& a, const QImage& b, double fuzz) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  std::int64_t n = 0;
  const int limit = static_cast<int>(fuzz * 255);
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const int d = std::max(
          {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
           std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
      if (d > limit) ++n;
    }
  }
  return n;
}

QImage render_sample(OffscreenApp& h, float device_scale) {
  OffscreenWindow w =
      h.open_window<SampleView>(testing::kSampleSize, [](ui::Window&, ui::App& app) {
        return app.new_entity<SampleView>([](ui::Context<SampleView>&) { return SampleView{}; });
      });
  return w.render(device_scale);
}

// Compares with the committed golden; MARVEK_UPDATE_GOLDENS=1 rewrites it instead.
void expect_matches_golden(const QImage& image, const std::string& name) {
  const std::string path = std::string(MARVEK_UI_QT_TESTDATA) + "/" + name;
  if (const char* update = std::getenv("MARVEK_UPDATE_GOLDENS"); update && *update == '1') {
    ASSERT_TRUE(write_png(image, path).has_value());
    GTEST_SKIP() << "wrote " << path;
  }
  const QImage golden(QString::fromStdString(path));
  ASSERT_FALSE(golden.isNull()) << path;
  ASSERT_EQ(golden.size(), image.size());
  EXPECT_LE(differing_pixels(image, golden, 0.03), image.width() * image.height() / 1000) << name;
}

TEST(Renderer, SampleViewMatchesGoldensAtOneAndTwoDevicePixelsPerPixel) {
  OffscreenApp h(table_assets(testing::sample_icons()));
  const QImage one = render_sample(h, 1);
  EXPECT_EQ(one.size(), QSize(320, 200));
  expect_matches_golden(one, "sample_view_1x.png");
  const QImage two = render_sample(h, 2);
  EXPECT_EQ(two.size(), QSize(640, 400));
  expect_matches_golden(two, "sample_view_2x.png");
}

TEST(Renderer, PaintsRadiiBordersClipsAndTintsWhereTheViewPutsThem) {
  OffscreenApp h(table_assets(testing::sample_icons()));
  OffscreenWindow w =
      h.open_window<SampleView>(testing::kSampleSize, [](ui::Window&, ui::App& app) {
        return app.new_entity<SampleView>([](ui::Context<SampleView>&) { return SampleView{}; });
      });
  const QImage img = w.render(1).convertToFormat(QImage::Format_ARGB32);
  auto at = [&](const char* id, float fx, float fy) {
    const auto b = w.find(id)->bounds;
    return QColor(img.pixel(static_cast<int>(b.origin.x + fx * b.size.width),
                            static_cast<int>(b.origin.y + fy * b.size.height)));
  };
  const QColor page(236, 239, 244);
  // Per-side borders: top 2 px, right 6, bottom 10, left none, in green over the yellow fill.
  const auto sides = w.find("sample-sides")->bounds;
  const int sx = static_cast<int>(sides.origin.x), sy = static_cast<int>(sides.origin.y);
  EXPECT_EQ(QColor(img.pixel(sx + 30, sy + 1)), QColor(46, 125, 50));
  EXPECT_EQ(QColor(img.pixel(sx + 30, sy + 3)), QColor(255, 236, 179));
  EXPECT_EQ(QColor(img.pixel(sx + 60, sy + 30)), QColor(46, 125, 50));
  EXPECT_EQ(QColor(img.pixel(sx + 30, sy + 56)), QColor(46, 125, 50));
  EXPECT_EQ(QColor(img.pixel(sx + 0, sy + 30)), QColor(255, 236, 179));
  // Per-corner radii: the rounded top-left corner shows the page, the square top-right does not.
  EXPECT_EQ(at("sample-corners", 0.02f, 0.02f), page);
  EXPECT_EQ(at("sample-corners", 0.98f, 0.02f), QColor(156, 39, 176));
  // The rounded clip cuts its larger child to a circle.
  EXPECT_EQ(at("sample-clip", 0.5f, 0.5f), QColor(0, 150, 136));
  EXPECT_EQ(at("sample-clip", 0.05f, 0.05f), page);
  EXPECT_EQ(at("sample-clip", 0.95f, 0.95f), page);
  // The shadow darkens the page just below the card, and fades further out.
  const auto card = w.find("sample-card")->bounds;
  const QColor below(
      img.pixel(static_cast<int>(card.center().x), static_cast<int>(card.bottom() + 2)));
  const QColor far(
      img.pixel(static_cast<int>(card.center().x), static_cast<int>(card.bottom() + 11)));
  EXPECT_LT(below.red(), page.red() - 20);
  EXPECT_GT(far.red(), below.red());
  EXPECT_GE(far.red(), page.red() - 3);
  EXPECT_EQ(h.renderer().cached_shadows(), 1u);
  EXPECT_EQ(h.renderer().cached_images(), 1u);
}

TEST(Renderer, CachesAreKeptWhileUsedAndDroppedWhenTheyAge) {
  OffscreenApp h(table_assets(testing::sample_icons()));
  OffscreenWindow w =
      h.open_window<SampleView>(testing::kSampleSize, [](ui::Window&, ui::App& app) {
        return app.new_entity<SampleView>([](ui::Context<SampleView>&) { return SampleView{}; });
      });
  for (int i = 0; i < 200; ++i) (void)w.render(1);
  EXPECT_EQ(h.renderer().cached_images(), 1u);
  EXPECT_EQ(h.renderer().cached_shadows(), 1u);
  // Frames without the view: its entries age out.
  for (std::uint64_t i = 0; i <= Renderer::kMaxAgeFrames + 16; ++i) h.renderer().end_frame();
  EXPECT_EQ(h.renderer().cached_images(), 0u);
  EXPECT_EQ(h.renderer().cached_shadows(), 0u);
}

// Bytes the allocator has handed out and not had back.
std::int64_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// Shadows of several sizes, radii, blurs and colours, on whole and fractional pixels and at three
// scales, drawn as a blur of the whole shadow drew them (the goldens), within rounding.
TEST(Renderer, ShadowsOfEverySizeMatchTheirGoldens) {
  OffscreenApp h;
  ui::DisplayList list;
  list.size = {560, 420};
  auto shadow = [&](ui::Bounds b, ui::Corners<float> r, std::uint32_t rgba, float blur) {
    list.primitives.push_back(ui::ShadowPrim{b, r, ui::rgba_u32(rgba), blur, {}, {}});
  };
  shadow({{40.3f, 30.6f}, {220, 140}}, ui::Corners<float>::all(12), 0x00000080, 24);
  shadow({{300, 40}, {220, 100}}, {20, 0, 8, 30}, 0x1E3CC899, 8);
  shadow({{40, 230}, {60, 40}}, ui::Corners<float>::all(6), 0x00000070, 16);
  shadow({{150.5f, 220.25f}, {380, 160}}, {}, 0x00000059, 60);
  shadow({{120, 300}, {20, 90}}, ui::Corners<float>::all(10), 0x802000C0, 0);
  shadow({{440, 170.5f}, {100, 30}}, ui::Corners<float>::all(40), 0x006000A0, 6);
  shadow({{10, 390}, {540, 12}}, {}, 0x000000FF, 3);
  struct Case {
    float device_scale, zoom;
    const char* golden;
  };
  for (const Case& c : {Case{1, 1, "shadows_1x.png"}, Case{2, 1, "shadows_2x.png"},
                        Case{1, 1.25f, "shadows_zoom.png"}}) {
    list.scale = c.zoom;
    const QImage image = render_display_list(list, h.renderer(), c.device_scale);
    const std::string path = std::string(MARVEK_UI_QT_TESTDATA) + "/" + c.golden;
    if (const char* update = std::getenv("MARVEK_UPDATE_GOLDENS"); update && *update == '1') {
      ASSERT_TRUE(write_png(image, path).has_value());
      continue;
    }
    const QImage golden(QString::fromStdString(path));
    ASSERT_EQ(golden.size(), image.size()) << path;
    EXPECT_EQ(differing_pixels(image, golden, 1.5 / 255), 0) << c.golden;
  }
}

// A focus ring (a spread shadow without blur) around a box without a background of its own: the
// ring shows around the box and the page shows through it, at either device scale.
TEST(Renderer, AShadowIsNotPaintedInsideTheBoxThatCastsIt) {
  OffscreenApp h;
  ui::DisplayList list;
  list.size = {200, 120};
  list.primitives.push_back(
      ui::QuadPrim{{{0, 0}, {200, 120}}, {}, ui::rgba_u32(0xFFFFFFFF), {}, ui::rgba_u32(0)});
  const ui::Bounds box{{40, 30}, {120, 60}};
  list.primitives.push_back(ui::ShadowPrim{{{38, 28}, {124, 64}},
                                           ui::Corners<float>::all(8),
                                           ui::rgba_u32(0x3384FFFF),
                                           0,
                                           box,
                                           ui::Corners<float>::all(6)});
  for (const float device_scale : {1.0f, 2.0f}) {
    const QImage image = render_display_list(list, h.renderer(), device_scale);
    const auto at = [&](float x, float y) {
      return QColor(
          image.pixel(static_cast<int>(x * device_scale), static_cast<int>(y * device_scale)));
    };
    EXPECT_EQ(at(100, 60), QColor(255, 255, 255)) << device_scale;     // inside the box
    EXPECT_EQ(at(100, 29), QColor(0x33, 0x84, 0xFF)) << device_scale;  // the ring above it
    EXPECT_EQ(at(39, 60), QColor(0x33, 0x84, 0xFF)) << device_scale;   // and beside it
    EXPECT_EQ(at(100, 10), QColor(255, 255, 255)) << device_scale;     // the page beyond
  }
}

// Resizing a window re-lays its shadow out at a new size every frame: the cache keeps what the
// blurred border needs, not a picture per size, and stays within its bytes when every frame
// brings a shadow of its own.
TEST(Renderer, ShadowCacheStaysSmallWhileAShadowGrowsAndNewOnesArrive) {
  OffscreenApp h;
  auto frame = [&](int i, bool new_colour) {
    ui::DisplayList list;
    list.size = {1000, 720};
    const float grow = static_cast<float>(i);
    list.primitives.push_back(ui::ShadowPrim{{{10, 10}, {900 + grow, 600 + grow}},
                                             ui::Corners<float>::all(8),
                                             ui::rgba_u32(0x00000060),
                                             8,
                                             {},
                                             {}});
    if (new_colour) {
      list.primitives.push_back(ui::ShadowPrim{{{100, 100}, {400, 300}},
                                               ui::Corners<float>::all(12),
                                               ui::rgba_u32(static_cast<std::uint32_t>(i + 1)),
                                               60,
                                               {},
                                               {}});
    }
    (void)render_display_list(list, h.renderer(), 2);
    h.renderer().end_frame();
  };
  frame(0, false);
  const std::int64_t before = heap_in_use();
  for (int i = 1; i <= 50; ++i) {
    frame(i, false);
    ASSERT_LT(heap_in_use() - before, 2 << 20) << "frame " << i;
  }
  EXPECT_EQ(h.renderer().cached_shadows(), 1u);
  for (int i = 1; i <= 24; ++i) {
    frame(i, true);
    ASSERT_LT(heap_in_use() - before, 24 << 20) << "frame " << i;
  }
}

// A rounded box with a border on one side only, on fractional pixels as layouts place boxes: the
// border is there, and the other edges show no hairline of its colour.
TEST(Renderer, ARoundedBoxWithOneBorderedSideDrawsNoOtherEdge) {
  OffscreenApp h;
  ui::DisplayList list;
  list.size = {60, 30};
  const ui::Hsla red = ui::rgba_u32(0xFF0000FF);
  const ui::Hsla grey = ui::rgba_u32(0xF0F0F0FF);
  list.primitives.push_back(ui::QuadPrim{{{0.4f, 0.6f}, {59, 28.7f}},
                                         ui::Corners<float>::all(8),
                                         grey,
                                         {0, 0, 0, 4},
                                         red});
  const QImage img = render_display_list(list, h.renderer()).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(QColor(img.pixel(1, 15)), QColor(255, 0, 0));
  for (const auto& [x, y] : {std::pair{30, 0}, std::pair{30, 29}, std::pair{59, 15}}) {
    const QColor c(img.pixel(x, y));
    EXPECT_GE(c.green(), 200) << x << "," << y << ": " << c.name().toStdString();
  }
}

TEST(Renderer, UnbalancedClipsAndEmptyPrimitivesLeaveThePainterUsable) {
  OffscreenApp h;
  ui::DisplayList list;
  list.size = {20, 20};
  list.primitives.push_back(ui::PopClipPrim{});
  list.primitives.push_back(ui::PushClipPrim{{{0, 0}, {10, 10}}, {}});
  list.primitives.push_back(ui::QuadPrim{{{0, 0}, {0, 0}}, {}, ui::black(), {}, {}});
  list.primitives.push_back(ui::ImagePrim{{{0, 0}, {5, 5}}, {{0, 0}, {5, 5}}, {}, nullptr, 1});
  list.primitives.push_back(ui::IconPrim{{{0, 0}, {5, 5}}, "missing", ui::black()});
  list.primitives.push_back(ui::QuadPrim{{{0, 0}, {20, 20}}, {}, ui::black(), {}, {}});
  const QImage img = render_display_list(list, h.renderer()).convertToFormat(QImage::Format_ARGB32);
  // The quad inside the unclosed clip covers only the clip.
  EXPECT_EQ(QColor(img.pixel(5, 5)), QColor(0, 0, 0));
  EXPECT_EQ(QColor(img.pixel(15, 15)), QColor(255, 255, 255));
}

// A piece of a right-to-left line drawn alone under its override is mirrored as the line
// mirrors it: "(" then faces as ")" does.
TEST(Renderer, ABracketDrawnUnderARightToLeftOverrideIsMirrored) {
  OffscreenApp h;
  const auto draw = [&](std::string_view text, char32_t override_char,
                        std::string_view family = "DejaVu Sans") {
    ui::DisplayList list;
    list.size = {140, 30};
    ui::TextRunPrim run;
    run.origin = {10, 4};
    run.width = 20;
    run.line_height = 22;
    run.text = text;
    run.font = {family, 18, 400, false};
    run.color = ui::black();
    run.direction_override = run.direction_at_end = override_char;
    list.primitives.push_back(run);
    return render_display_list(list, h.renderer());
  };
  const QImage plain_open = draw("(", 0);
  const QImage plain_close = draw(")", 0);
  ASSERT_GT(differing_pixels(plain_open, plain_close, 0.2), 10);
  EXPECT_EQ(differing_pixels(draw("(", U'\u202E'), plain_close, 0.2), 0);
  // A piece with a word after its bracket, in the code font too: the word and the bracket are
  // drawn as the line draws them, the bracket mirrored at the word's left.
  const std::string piece = ") \u05d1\u05e2\u05d1\u05e8\u05d9\u05ea";
  const std::string as_drawn = "\u05ea\u05d9\u05e8\u05d1\u05e2\u05d1 (";
  for (std::string_view family : {"DejaVu Sans", "monospace"}) {
    EXPECT_EQ(
        differing_pixels(draw(piece, U'\u202E', family), draw(as_drawn, U'\u202D', family), 0.2), 0)
        << family;
  }
}

}  // namespace
}  // namespace marvek::ui_qt
