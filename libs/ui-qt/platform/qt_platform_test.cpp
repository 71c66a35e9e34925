/*
 * Checks the desktop services against Qt's offscreen platform: clipboard contents are written and
 * read back, links are compared in their encoded form, and background work and pickers are run to
 * their answers. The tests that use the clipboard or a platform's services create the offscreen
 * application first, while the link test calls a plain function and needs none.
 */
#include "ui-qt/platform/qt_platform.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <atomic>

#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"

namespace marvek::ui_qt {
namespace {

TEST(QtPlatform, ClipboardKeepsTextAndPngImages) {
  offscreen_gui_application();
  QtPlatform p;
  p.write_clipboard(ui::ClipboardItem::plain("copied \xE2\x9C\x93"));
  auto read = p.read_clipboard();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "copied \xE2\x9C\x93");
  // Text and image are looked up separately, so an item with text alone must come back without an
  // image.
  EXPECT_FALSE(read->png.has_value());

  QImage red(3, 2, QImage::Format_ARGB32);
  red.fill(QColor(255, 0, 0));
  const std::vector<std::uint8_t> png = encode_png(red);
  p.write_clipboard(ui::ClipboardItem::image(png));
  read = p.read_clipboard();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->png.has_value());
  // The bytes travel as image/png and are not decoded on the way, so they match exactly and not
  // just as pictures.
  EXPECT_EQ(*read->png, png);
  QImage back;
  ASSERT_TRUE(back.loadFromData(read->png->data(), static_cast<int>(read->png->size()), "PNG"));
  EXPECT_EQ(back.size(), QSize(3, 2));
}

// A copy from a page or a mail offers HTML, sometimes HTML alone: pasting it did nothing.
TEST(QtPlatform, ClipboardHtmlWithoutTextIsReadAsItsText) {
  offscreen_gui_application();
  QtPlatform p;
  auto* mime = new QMimeData;
  mime->setHtml(
      QStringLiteral("<p><b>bold</b>&nbsp;and <a href=\"https://x.org\">link</a>"
                     "<img src=\"x.png\"></p><ul><li>one</li></ul>"));
  // The clipboard takes ownership of the mime data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
  auto read = p.read_clipboard();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->text.has_value());
  // Thirteen bytes: 4 + 1 + 3 + 1 + 4. The non-breaking space has become a plain one; left as it
  // was, it would take two bytes and the comparison would fail.
  EXPECT_EQ(read->text->substr(0, 13), "bold and link");
  EXPECT_NE(read->text->find("one"), std::string::npos);
  EXPECT_EQ(read->text->find("\xEF\xBF\xBC"), std::string::npos);  // no stand-in for the picture
  // Both offered: the text as given.
  mime = new QMimeData;
  mime->setHtml(QStringLiteral("<b>html</b>"));
  mime->setText(QStringLiteral("given"));
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
  // Plain text is asked for first, so the HTML beside it is not converted.
  EXPECT_EQ(p.read_clipboard()->text, "given");
}

TEST(QtPlatform, PrimarySelectionIsDroppedWhereThePlatformHasNone) {
  offscreen_gui_application();
  QtPlatform p;
  ASSERT_FALSE(p.has_primary_selection());  // the offscreen platform has none
  p.write_clipboard(ui::ClipboardItem::plain("clipboard"));
  p.write_primary("primary");
  EXPECT_EQ(p.read_primary(), std::nullopt);
  // A dropped primary selection must not end up in the clipboard instead.
  EXPECT_EQ(p.read_clipboard()->text, "clipboard");
  EXPECT_EQ(p.appearance(), std::nullopt);
}

TEST(QtPlatform, LinksAsMessagesHoldThemAreEncodedForTheSystem) {
  struct Case {
    std::string_view url;
    std::string_view encoded;
  };
  // In "/%2" the escape lacks its second digit: looking past the end finds no hex digit, so "25"
  // is added after the "%" and the result is "/%252". In "a%20b/100%/%zz" the first escape is
  // complete and stays, while the other two signs each become "%25".
  const Case cases[] = {
      {"https://fonts.googleapis.com/css?family=Roboto|Open+Sans",
       "https://fonts.googleapis.com/css?family=Roboto%7COpen+Sans"},
      {"https://x.example/?q={a}", "https://x.example/?q=%7Ba%7D"},
      {"https://grafana.example/d?var={a}&x=1^2", "https://grafana.example/d?var=%7Ba%7D&x=1%5E2"},
      {"https://x.example/a\\b\"c", "https://x.example/a%5Cb%22c"},
      // A lone "%" is encoded; the escapes already written beside it stay.
      {"https://example.com/100%", "https://example.com/100%25"},
      {"https://x.example/a%20b/100%/%zz?c=%E2%9C%93",
       "https://x.example/a%20b/100%25/%25zz?c=%E2%9C%93"},
      {"https://x.example/%2", "https://x.example/%252"},
      // What was valid before is unchanged.
      {"https://web.example/page?q=1#top", "https://web.example/page?q=1#top"},
      {"mumble://me@a.example:64738/x/y%7Cz", "mumble://me@a.example:64738/x/y%7Cz"},
      {"file:///tmp/a%20b", "file:///tmp/a%20b"},
  };
  for (const Case& c : cases) {
    const auto u = url_to_open(c.url);
    ASSERT_TRUE(u.has_value()) << c.url;
    EXPECT_EQ(u->toEncoded().toStdString(), c.encoded) << c.url;
  }
  // Not URLs at all: no scheme, an impossible port, a broken host.
  for (const std::string_view bad :
       {"web.example/page", "https://x.example:99999/", "https://[::1/"}) {
    // The first parses as a relative path and is refused for its empty scheme; the other two have
    // a scheme but are not valid URLs.
    EXPECT_FALSE(url_to_open(bad).has_value()) << bad;
  }
}

TEST(QtPlatform, RunsBackgroundWorkAndAnswersPickersWithNothing) {
  offscreen_gui_application();
  // Declared outside the block because the tasks hold a reference to it: the platform's destructor
  // waits for running tasks, so none can outlive the counter. It is atomic since pool threads
  // increment it.
  std::atomic<int> ran{0};
  {
    QtPlatform p;
    for (int i = 0; i < 8; ++i) p.background_executor().post([&] { ++ran; });
    EXPECT_TRUE(spin_until([&] { return ran.load() == 8; }));

    auto [sender, receiver] = ui::Oneshot<ui::PickedPaths>::make();
    p.prompt_for_paths({}, std::move(sender));
    // The picker does nothing with the sender it was given, and its destruction when the call ends
    // is what completes the receiver, with an empty result.
    EXPECT_TRUE(receiver.await_ready());  // answered (with nothing) at once
    EXPECT_EQ(receiver.await_resume().has_value(), false);
  }
}

}  // namespace
}  // namespace marvek::ui_qt
