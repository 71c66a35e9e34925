// The asset loaders on the real QSvgRenderer (gzip-compressed SVG, as the emoji table holds
// it) and the mute slash and a loaded emoji drawn offscreen, compared with their committed
// pictures (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "support/temp_dir.hpp"
#include "testing/golden.hpp"
#include "testing/processes.hpp"
#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/kit/kit.hpp"
#include "view/own_status/own_status.hpp"
#include "view/steps/asset_loaders.hpp"
#include "view/steps/drop_host_test_support.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;

// A small table in place of the built-in one: SVGs named by code points, gzip-compressed by
// the gzip tool.
class EmojiTable {
 public:
  // Writes each SVG to the temporary directory, compresses it and reads the bytes back. The order
  // of the list fixes the indices the tests use: 0 circle, 1 square, 2 star, 3 a document that
  // does not parse.
  EmojiTable() {
    const std::vector<std::pair<std::string, std::string>> svgs = {
        {"1f534", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36">)"
                  R"(<circle cx="18" cy="18" r="16" fill="#dd2e44"/></svg>)"},
        {"1f7e9", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36">)"
                  R"(<rect x="4" y="4" width="28" height="28" fill="#78b159"/></svg>)"},
        {"2b50", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36">)"
                 R"(<path d="M18 2 L23 14 L35 14 L25 22 L29 34 L18 27 L7 34 L11 22 L1 14 L13 14 Z")"
                 R"( fill="#ffac33"/></svg>)"},
        {"broken", "<svg this is not"},
    };
    for (const auto& [name, svg] : svgs) {
      const fs::path file = dir_.path() / (name + ".svg");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before gzip reads it.
      std::ofstream(file) << svg;
      // gzip replaces the file with one ending in ".gz"; -n leaves the name and time out of the
      // header, and -f overwrites without asking.
      const auto r = desktop::testing::run("/usr/bin/gzip", {"-n", "-f", file.string()}, {});
      EXPECT_EQ(r.code, 0) << r.err;
      std::ifstream in(file.string() + ".gz", std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      // The two bytes that start a gzip stream, checked so that a failed compression shows up here
      // and not as a rendering error.
      EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
      names_.push_back(name);
      data_.emplace_back(bytes.begin(), bytes.end());
    }
    // Entries only view the names and bytes, so they are made in a second loop, once both vectors
    // have stopped growing. Growth in between could move a short name's characters and leave its
    // view dangling.
    for (std::size_t i = 0; i < names_.size(); ++i) entries_.push_back({names_[i], data_[i]});
  }
  std::span<const emoji::EmojiImageAsset> table() const { return entries_; }

 private:
  // The entries point into the two vectors below, so those must stay unchanged for as long as the
  // table is used.
  marvek::testing::TempDir dir_;
  std::vector<std::string> names_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<emoji::EmojiImageAsset> entries_;
};

// Makes a QImage with its own pixels, so the result does not depend on the source image's
// lifetime.
QImage to_qimage(const ui::Image& image) {
  QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
             QImage::Format_RGBA8888);
  for (int y = 0; y < out.height(); ++y) {
    // Copies row by row, because QImage decides where each of its lines starts, while the source
    // rows follow each other without gaps.
    std::memcpy(out.scanLine(y), image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4,
                image.width * 4);
  }
  return out;
}

TEST(EmojiImage, SizesAreClampedAndMissingOrBrokenEntriesFail) {
  // The Qt application is set up before anything is rendered.
  ui_qt::OffscreenApp h(assets::asset_source());
  const EmojiTable t;
  struct Case {
    std::uint32_t index;
    std::uint32_t size;
    std::uint32_t edge;  // 0: the load fails
  };
  // Size 0 is raised to 1 and 1000 lowered to 512. The failures are the broken document (3), the
  // first index past this four-entry table (4), the first past the built-in count (4009) and the
  // largest index there is.
  for (const Case c :
       {Case{0, 0, 1}, Case{1, 1000, 512}, Case{2, 64, 64}, Case{0, 512, 512}, Case{3, 32, 0},
        Case{4, 32, 0}, Case{4009, 32, 0}, Case{0xFFFFFFFFu, 32, 0}}) {
    const auto image = emoji::load_emoji_image(t.table(), {c.index, c.size});
    if (c.edge == 0) {
      EXPECT_FALSE(image) << c.index;
      // A failed load has no image to measure, so the size checks are skipped.
      continue;
    }
    ASSERT_TRUE(image) << c.index << ": " << image.error();
    EXPECT_EQ((*image)->width, c.edge);
    EXPECT_EQ((*image)->height, c.edge);
  }
  // The red circle: red in the middle, transparent in the corner, in RGBA order.
  const auto red = emoji::load_emoji_image(t.table(), {0, 36});
  ASSERT_TRUE(red);
  // Four bytes a pixel in rows of 36: the middle (18, 18) starts at byte (18 * 36 + 18) * 4 =
  // 2664.
  const auto pixel = [&](int x, int y) { return &(*red)->rgba[(y * 36 + x) * 4]; };
  // The fill is #dd2e44, so red and blue differ; had the channels not been swapped, byte 0 would
  // be 0x44.
  EXPECT_EQ(pixel(18, 18)[0], 0xdd);
  EXPECT_EQ(pixel(18, 18)[2], 0x44);
  EXPECT_EQ(pixel(18, 18)[3], 0xff);
  // The corner is about 25 units from the centre and the radius is 16, so nothing is painted
  // there.
  EXPECT_EQ(pixel(0, 0)[3], 0);
}

TEST(EmojiImage, ALoadedStarMatchesItsPicture) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const EmojiTable t;
  // Index 2 is the star; the size must stay at 48 to match the committed picture.
  const auto star = emoji::load_emoji_image(t.table(), {2, 48});
  ASSERT_TRUE(star);
  desktop::testing::expect_matches_golden(to_qimage(**star), "view/steps/testdata",
                                          "emoji_star.png");
}

TEST(AppIcon, RendersAtTheAskedSize) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const auto icon = assets::load_app_icon(40);
  ASSERT_TRUE(icon);
  EXPECT_EQ((*icon)->width, 40u);
  EXPECT_EQ((*icon)->height, 40u);
  // Unlike an emoji size, an icon size of 0 is not raised to 1, so the load fails.
  EXPECT_FALSE(assets::load_app_icon(0));
}

// Two 20 px icon boxes on white, the slash at 0.5 and at 1.
struct SlashHost {
  ui::AnyElement render(ui::Window&, ui::Context<SlashHost>&) {
    // The row fills the 60 × 32 window exactly: 6 + 20 + 8 + 20 + 6 across and 6 + 20 + 6 down.
    auto row = ui::div("slashes")
                   .size_full()
                   .bg(ui::rgb(255, 255, 255))
                   .flex()
                   .flex_row()
                   .gap(ui::px(8))
                   .padding(ui::px(6));
    for (const float p : {0.5f, 1.0f}) {
      // The first callback has nothing to prepare; the second paints. It captures p by value
      // because it runs after the loop has ended.
      row.child(ui::canvas([](ui::Bounds, ui::Window&, ui::App&) {},
                           [p](ui::Bounds b, ui::Window& w, ui::App&) {
                             view::draw_mute_slash(b, ui::rgb(198, 43, 52), p, w);
                           })
                    .w(ui::px(20))
                    .h(ui::px(20)));
    }
    return row;
  }
};

TEST(MuteSlash, HalfAndFullSlashesMatchTheirPicture) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  // A change of this size or of the row's gaps changes the picture and needs a new golden file.
  ui_qt::OffscreenWindow w = h.open_window<SlashHost>({60, 32}, [](ui::Window&, ui::App& app) {
    return app.new_entity<SlashHost>([](auto&) { return SlashHost{}; });
  });
  w.settle();
  desktop::testing::expect_matches_golden(w.render(2), "view/steps/testdata", "mute_slash.png");
}

// Real files dragged in as file:// URLs through the Qt window host: a drop inside the pane
// delivers them, one on its right edge does not.
TEST(PaneDropZone, FileUrlsDroppedOnTheQtWindowReachThePane) {
  marvek::testing::TempDir dir;
  QList<QUrl> urls;
  std::vector<fs::path> files;
  // The space in the first name shows that paths come back from their URLs unescaped.
  for (const char* name : {"photo one.png", "notes.txt"}) {
    files.push_back(dir.path() / name);
    std::ofstream(files.back()) << name;
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(files.back().string())));
  }
  ui_qt::QtApplication& qt = ui_qt::offscreen_qt_application();
  // Declared outside run(), so the result is still there once the application has quit.
  std::vector<std::vector<fs::path>> delivered;
  qt.run([&](ui_qt::QtApplication& q) {
    auto desktop = q.app().new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    ui::Entity<view::testing::DropHost> view;
    ui_qt::HostOptions options;
    options.size = {400, 300};
    ui_qt::WindowHost& host =
        q.open_window<view::testing::DropHost>(options, [&](ui::Window&, ui::App& app) {
          view = app.new_entity<view::testing::DropHost>(
              [&](auto&) { return view::testing::DropHost{desktop}; });
          return view;
        });
    // The timer fires after the setup callback has returned, so the local view is captured by
    // value; the other captures refer to objects that live until run() ends.
    QTimer::singleShot(50, &host, [&, view] {
      // The pane is 200 wide and starts at 0, so x = 50 lies inside, while x = 200 is the first
      // position outside it.
      for (const QPointF at : {QPointF(50, 50), QPointF(200, 50)}) {
        // Drawing before each event lets it meet the current layout, and the drop the state that
        // the drag's entry left behind.
        host.window()->draw();
        // The events only point to the mime data, so it has to outlive both of them; sendEvent
        // returns after the event has been handled.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &enter);
        host.window()->draw();
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &drop);
      }
      // Copied out while the application and its entities still exist.
      delivered = *view.read(q.app()).delivered;
      host.close_window();
      q.quit();
    });
  });
  // Two drops but one delivery: the drop on the edge adds nothing, and the one inside brings both
  // files together, in the order of the URLs.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], files);
}

}  // namespace
}  // namespace marvek::desktop
