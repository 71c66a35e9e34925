// The shared elements drawn by the real renderer on Qt's offscreen platform, compared with
// their committed pictures by ImageMagick's compare (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "assets/assets.hpp"
#include "testing/golden.hpp"
#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/ui.hpp"
#include "view/elements/avatar.hpp"
#include "view/elements/banner.hpp"
#include "view/elements/menu_row.hpp"
#include "view/elements/rich_content.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;

// A view that draws whatever `build` returns on a white page, so the pictures do not depend on a
// theme's page colour. The 4 px padding counts towards the window size: a 48 px window leaves 40
// px, just the size of the avatars below. `build` is called again at each render, so it must make
// a new element every time.
struct Snap {
  std::function<ui::AnyElement(ui::Window&)> build;
  ui::AnyElement render(ui::Window& window, ui::Context<Snap>&) {
    return ui::div("page")
        .size_full()
        .bg(ui::rgb(255, 255, 255))
        .padding(ui::px(4))
        .child(build(window));
  }
};

// Opens an app and a window for this one picture and drops both on return; the image is all that
// is left. Each snapshot therefore starts without state from an earlier one.
QImage element_snapshot(ui::Size size, std::function<ui::AnyElement(ui::Window&)> build) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui_qt::OffscreenWindow w = h.open_window<Snap>(size, [&](ui::Window&, ui::App& app) {
    // Snap stores its own copy of `build`; the lambdas around it only borrow the parameter.
    return app.new_entity<Snap>([&](ui::Context<Snap>&) { return Snap{build}; });
  });
  return w.render(1);
}

void expect_matches_golden(const QImage& image, const std::string& name) {
  // The full qualification is needed: the bare name would find this two-argument function instead
  // of the shared helper.
  marvek::desktop::testing::expect_matches_golden(image, "view/elements/testdata", name);
}

TEST(ElementSnapshots, AvatarWithPictureAndWithInitials) {
  // Pixels go in row by row, four bytes each, 16 * 8 * 4 = 512 in all. The halves differ in colour
  // and the green rises with y up to 7 * 30 = 210, so a flipped, shifted or stretched picture
  // would look different.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool left = x < 8;
      rgba.insert(rgba.end(),
                  {static_cast<std::uint8_t>(left ? 220 : 30), static_cast<std::uint8_t>(y * 30),
                   static_cast<std::uint8_t>(left ? 40 : 200), 255});
    }
  }
  auto picture = ui::Image::from_rgba(16, 8, std::move(rgba)).value();
  expect_matches_golden(element_snapshot({48, 48},
                                         [picture](ui::Window&) {
                                           return avatar_element("Ada", true, "user-avatar", 1,
                                                                 picture, 40);
                                         }),
                        "avatar_picture.png");
  // With a null picture the avatar falls back to the initials of the name.
  expect_matches_golden(element_snapshot({48, 48},
                                         [](ui::Window&) {
                                           return avatar_element("Ada Lovelace", false,
                                                                 "user-avatar", 2, nullptr, 40);
                                         }),
                        "avatar_initials.png");
}

TEST(ElementSnapshots, NoticeBanner) {
  expect_matches_golden(element_snapshot({360, 96},
                                         [](ui::Window&) {
                                           return notice_banner(
                                               "whisper-banner", kWhisperAccent, "whisper",
                                               "Alice is whispering to you",
                                               ui::div("banner-reply").child("Reply"));
                                         }),
                        "notice_banner.png");
}

TEST(ElementSnapshots, MenuRows) {
  expect_matches_golden(
      element_snapshot({240, 150},
                       [](ui::Window& window) {
                         menus::MenuRowContext context;
                         context.request.request = 1;
                         menus::item::Action copy;
                         copy.id = "copy";
                         copy.label = "Copy link";
                         copy.icon = "copy";
                         // Starts as a copy of the first action, so any field not set below keeps
                         // that action's value.
                         menus::item::Action mute = copy;
                         mute.id = "mute";
                         mute.label = "Mute";
                         mute.icon = "check";
                         mute.check = 1;
                         // Copied from `copy`, not from `mute`, so the check mark does not carry
                         // over to this row.
                         menus::item::Action kick = copy;
                         kick.id = "kick";
                         kick.label = "Kick";
                         kick.icon = "trash";
                         kick.destructive = true;
                         // The separator and the note take an index like the actions do, which is
                         // why the last action is row 4.
                         return ui::div("menu")
                             .flex()
                             .flex_col()
                             .w_full()
                             .child(menus::menu_row(window, context, 0, copy))
                             .child(menus::menu_row(window, context, 1, mute))
                             .child(menus::menu_row(window, context, 2, menus::item::Separator{}))
                             .child(menus::menu_row(window, context, 3,
                                                    menus::item::Note{"Only you see this"}))
                             .child(menus::menu_row(window, context, 4, kick));
                       }),
      "menu.png");
}

TEST(ElementSnapshots, TheCodeFontResolvesAgainstTheInstalledFamilies) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const auto installed = [&h] { return h.text_system().font_families(); };
  // The match ignores case, and the result has the spelling of the installed family. These first
  // two expectations need both DejaVu families on the machine that runs the test.
  EXPECT_EQ(resolve_code_font("dejavu sans mono", installed), "DejaVu Sans Mono");
  EXPECT_EQ(resolve_code_font("DejaVu Serif", installed), "DejaVu Serif");
  // A family that is not installed falls back to the generic name.
  EXPECT_EQ(resolve_code_font("Not An Installed Family", installed), "monospace");
}

}  // namespace
}  // namespace marvek::desktop::view

// The message rows drawn by the same renderer; their headers come last here, since their test
// helpers' namespace would hide the process helpers above.
#include "view/message/row.hpp"
#include "view/message/test_documents.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

// A message of every block kind with its code copied, a tombstone, and a tall collapsed
// message with its fade.
TEST(ElementSnapshots, MessageRows) {
  state::Desktop desktop;
  desktop.settings.appearance.mono_font = "DejaVu Sans Mono";
  desktop.client.servers.push_back(testing::server("alpha"));
  // A reference into the vectors of `desktop`: adding another server after this point could leave
  // it dangling.
  auto& conversation = desktop.client.servers[0].conversations[0];
  auto deleted = testing::message(2, 2000);
  // This kind makes the row a tombstone. It gets no render cache entry below, unlike messages 1
  // and 3.
  deleted.kind = 3;
  conversation.rows = {testing::message(1, 1000), deleted, testing::message(3, 3000, "bob")};
  // A gradient whose largest values, 47 * 5 = 235 and 23 * 10 = 230, still fit a byte, so no
  // colour wraps round.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 48; ++x) {
      rgba.insert(rgba.end(),
                  {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 10), 160, 255});
    }
  }
  prepared::Image picture{ui::Image::from_rgba(48, 24, std::move(rgba)).value(), nullptr, 48, 24};
  // The cache is keyed by message id. This reference is last used before the entry for message 3
  // is created, so it does not matter whether that insertion moves entries.
  auto& first = desktop.messages.render_cache[1];
  first.time_label = "Today at 10:00";
  first.document = testing::document(
      {testing::paragraph("Release notes", TextRole::Heading, 1),
       testing::paragraph("first item", TextRole::Item),
       testing::paragraph("nested item", TextRole::Item, 2),
       testing::paragraph("a quoted line", TextRole::Quote), testing::paragraph("", TextRole::Rule),
       testing::code("let x = 1;", "rust"), picture, testing::formula("x^2")});
  // Must equal the text of the code block above, since that is how the block is recognised as the
  // one copied.
  desktop.copied_marker = "let x = 1;";
  auto& tall = desktop.messages.render_cache[3];
  tall.time_label = "Today at 10:05";
  std::vector<PreparedBlock> lines;
  // Sixteen separate paragraphs make the message tall enough to be drawn collapsed.
  for (int i = 0; i < 16; ++i) lines.push_back(testing::paragraph("line " + std::to_string(i)));
  tall.document = testing::document(std::move(lines));
  *tall.measured_height = 400;
  // Captures the desktop and the conversation by reference, which holds because element_snapshot
  // renders before it returns, while both are still alive.
  const auto rows = [&](ui::Window& window) {
    ui::Div list = ui::div("list").w_full().flex().flex_col();
    for (std::size_t i = 0; i < conversation.rows.size(); ++i) {
      // `child` adds to `list` in place here, so its result is not needed.
      list.child(message_row(desktop, desktop.client.servers[0], conversation, i, nullptr, false,
                             window, window.app(), {}));
    }
    // Names the type so that the lambda returns the AnyElement its callers expect, not a Div.
    return ui::AnyElement(std::move(list));
  };
  // The window is high enough for the three messages to share one picture.
  expect_matches_golden(element_snapshot({420, 760}, rows), "message_rows.png");
}

}  // namespace
}  // namespace marvek::desktop::view
