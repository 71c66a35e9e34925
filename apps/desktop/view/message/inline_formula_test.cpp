// Inline formulas in a message's text: laid out as one unit of placeholders with the picture
// drawn over them, selected whole, copied as their source; still rendering or failed, their
// source shows marked. Headless with the fixed-advance text system, and once with the real
// renderer offscreen.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>

#include "assets/assets.hpp"
#include "base/clock.hpp"
#include "math/formulas.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "ui/screen_scale.hpp"
#include "view/elements/rich_content.hpp"
#include "view/message/content_block.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/row.hpp"
#include "view/message/selectable_text.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;

constexpr std::string_view kSource = "see $x$ now";
constexpr ByteRange kFormula{4, 7};

std::shared_ptr<const PreparedDocument> formula_document() {
  prepared::Text t;
  t.text = shared(std::string(kSource));
  t.formulas =
      std::make_shared<const std::vector<InlineFormula>>(std::vector{InlineFormula{kFormula, "x"}});
  return document({t});
}

// A fully covered picture of `width` × `height` whose baseline is `baseline` px from its top,
// rendered at the size it is shown at (size 0: no scaling).
math::FormulaRef picture(std::uint32_t width, std::uint32_t height, std::uint32_t baseline) {
  auto f = std::make_shared<math::RenderedFormula>();
  f->coverage.assign(std::size_t{width} * height, 255);
  f->width = width;
  f->height = height;
  f->baseline = baseline;
  return f;
}

// The formula "x" answered in the cache for text of `text_size` px (at any size a rendered
// picture also stands in while the asked size renders).
void answer(ui::App& app, math::FormulaState state, float text_size) {
  const std::uint32_t key = math::size_key(math::rendering_size(1.2F * text_size, 1.0F));
  app.global<math::Cache>().entries.insert_or_assign(math::FormulaKey{"x", false, key},
                                                     math::Entry{std::move(state), 0});
}

// One row of conversation 0 of "alpha" whose body is the formula document.
MessageHost formula_row() {
  return MessageHost(
      [](const state::Desktop& d, ui::Window& window, ui::App& app,
         const ui::WeakEntity<state::Desktop>& handle) {
        const auto& server = d.client.servers[0];
        return ui::AnyElement(
            ui::div()
                .size_full()
                .child(ui::div("list")
                           .w(ui::px(600))
                           .child(message_row(d, server, server.conversations[0], 0, nullptr, false,
                                              window, app, handle)))
                .child(selection_list_listeners(handle)));
      },
      {800, 600},
      [](state::Desktop& d) {
        d.client.servers.push_back(testing::server("alpha"));
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 0;
        auto& conversation = d.client.servers[0].conversations[0];
        conversation.rows.push_back(message(1, 1000));
        refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
        d.messages.render_cache.at(1).document = formula_document();
      });
}

const ui::TextRunPrim* run_starting(ui::HeadlessWindow& w, std::string_view prefix) {
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p); run && run->text.starts_with(prefix))
      return run;
  }
  return nullptr;
}

std::vector<ui::ImagePrim> images(ui::HeadlessWindow& w) {
  std::vector<ui::ImagePrim> out;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* image = std::get_if<ui::ImagePrim>(&p)) out.push_back(*image);
  }
  return out;
}

void redraw(MessageHost& host) {
  host.update([](state::Desktop&, auto&) {});
}

TEST(InlineFormulas, ARenderedFormulaIsOneUnitSelectedWholeAndCopiedAsItsSource) {
  MessageHost host = formula_row();
  // Still rendering: the source shows, muted, as its own run.
  const ui::TextRunPrim* pending = run_starting(host.w(), "$x$");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->color, ui::themed(ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)).resolve());
  EXPECT_TRUE(images(host.w()).empty());

  answer(host.h().app(), math::states::Ready{picture(18, 10, 8)}, pending->font.size);
  redraw(host);
  // No run shows the source any more: the line is the text with the formula's placeholders,
  // and the picture sits on them.
  const ui::TextRunPrim* line = run_starting(host.w(), "see ");
  ASSERT_NE(line, nullptr);
  const std::string_view text = line->text;
  ASSERT_TRUE(text.ends_with(" now")) << text;
  const std::string_view spaces = text.substr(4, text.size() - 8);
  ASSERT_FALSE(spaces.empty());
  for (std::size_t i = 0; i < spaces.size(); i += 2) EXPECT_EQ(spaces.substr(i, 2), "\u00A0");
  const float placeholders = static_cast<float>(spaces.size() / 2);
  const float advance = line->width / (8 + placeholders);
  const ui::Point origin = line->origin;
  const float line_height = line->line_height;
  const float unit_x = origin.x + 4 * advance;
  const float unit_width = placeholders * advance;
  const auto drawn = images(host.w());
  ASSERT_EQ(drawn.size(), 1u);
  const ui::ImagePrim image = drawn.front();
  // Centred over its placeholders, which are never narrower than it.
  EXPECT_GE(unit_width, 18.0F);
  EXPECT_NEAR(image.bounds.origin.x, unit_x + (unit_width - 18) / 2, 0.01F);
  EXPECT_EQ(image.bounds.size, (ui::Size{18, 10}));
  ASSERT_GE(placeholders, 3.0F);  // so that a boundary lies nearer each end
  // The picture's baseline is the text's: inside the line, below its top.
  EXPECT_GT(image.bounds.origin.y, origin.y);
  EXPECT_LT(image.bounds.origin.y + 10, origin.y + line_height);

  // A drag from the start onto the unit's last inner boundary takes all of it, and copying gives
  // its source; onto its first inner boundary it takes none of it.
  const ui::Point start{origin.x + 1, origin.y + 5};
  const auto drag_to = [&](float x) {
    host.w().mouse_move(start);
    host.w().mouse_down(start, ui::MouseButton::Left, 1);
    host.settle();
    const ui::Point to{x, origin.y + 5};
    host.w().mouse_move(to, true);
    host.settle();
    host.w().mouse_up(to, ui::MouseButton::Left, 1);
    host.settle();
    return host.h().platform().primary();
  };
  EXPECT_EQ(drag_to(unit_x + (placeholders - 1) * advance + 1), "see $x$");
  ASSERT_TRUE(host.read().messages.selection);
  EXPECT_EQ(host.read().messages.selection->focus.offset, kFormula.end);
  // The highlight lies behind the whole unit.
  const ui::Hsla highlight = selection_background();
  const bool covered = std::ranges::any_of(host.w().display_list().primitives, [&](const auto& p) {
    const auto* quad = std::get_if<ui::QuadPrim>(&p);
    return quad != nullptr && quad->background == highlight && quad->bounds.origin.x <= unit_x &&
           quad->bounds.origin.x + quad->bounds.size.width >= unit_x + unit_width;
  });
  EXPECT_TRUE(covered);
  EXPECT_EQ(drag_to(unit_x + advance + 1), "see ");
  EXPECT_EQ(host.read().messages.selection->focus.offset, kFormula.start);
}

// On a screen of two device pixels per layout pixel, a formula is asked at twice the size, so
// that it is drawn pixel for pixel.
TEST(InlineFormulas, AFormulaIsAskedAtTheDensityOfTheScreen) {
  MessageHost host = formula_row();
  const math::Cache& cache = host.h().app().global<math::Cache>();
  ASSERT_NE(run_starting(host.w(), "$x$"), nullptr);
  EXPECT_EQ(cache.scale, 1.0F);
  host.h().app().set_global(ui::ScreenScale{2});
  redraw(host);
  EXPECT_EQ(cache.scale, 2.0F);
}

// A message of display math alone asks at the screen's density too.
TEST(InlineFormulas, ADisplayFormulaAloneIsAskedAtTheDensityOfTheScreen) {
  MessageHost host = formula_row();
  host.update([](state::Desktop& d, auto&) {
    d.messages.render_cache.at(1).document = document({prepared::Math{"$$y$$", "y"}});
  });
  const math::Cache& cache = host.h().app().global<math::Cache>();
  host.h().app().set_global(ui::ScreenScale{2});
  redraw(host);
  EXPECT_EQ(cache.scale, 2.0F);
}

TEST(InlineFormulas, AFailedFormulaShowsItsSourceMarkedInTheCodeFontAndOffShowsItPlain) {
  MessageHost host = formula_row();
  const ui::TextRunPrim* pending = run_starting(host.w(), "$x$");
  ASSERT_NE(pending, nullptr);
  answer(host.h().app(), math::states::Failed{"it took too long"}, pending->font.size);
  redraw(host);
  const ui::TextRunPrim* failed = run_starting(host.w(), "$x$");
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->underline);
  const std::string_view name = configured_code_font();
  EXPECT_EQ(failed->font.family, resolved_code_font_of(name).value_or(name));
  EXPECT_TRUE(images(host.w()).empty());

  host.update([](state::Desktop& d, auto&) { d.settings.appearance.render_math = false; });
  const ui::TextRunPrim* plain = run_starting(host.w(), "see $x$ now");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->underline);
}

// The real renderer: the picture in the text colour over the highlight of a selected formula.
struct OffscreenHost {
  ui::Entity<state::Desktop> desktop;
  DocumentSelection selection;
  ui::AnyElement render(ui::Window& window, ui::Context<OffscreenHost>& cx) {
    std::vector<ui::AnyElement> out;
    std::vector<TextLayoutEntry> registry;
    const ui::WeakEntity<state::Desktop> handle = desktop.downgrade();
    rich_content_element(out, registry, desktop.read(cx.app()), handle, *formula_document(),
                         &selection, nullptr, cx.app(), nullptr, &window, 1);
    return ui::div("host")
        .size_full()
        .bg(ui::rgb(255, 255, 255))
        .text_color(ui::rgb(0, 0, 0))
        .child(ui::div("blocks").w(ui::px(300)).children(out));
  }
};

TEST(InlineFormulas, OffscreenTheFormulaIsDrawnOverItsSelectedPlaceholders) {
  ui::set_light_theme(true);
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  math::Cache cache;
  cache.entries.emplace(math::FormulaKey{"x", false, 1},
                        math::Entry{math::states::Ready{picture(12, 6, 5)}, 0});
  h.app().set_global<math::Cache>(std::move(cache));
  ui_qt::OffscreenWindow w =
      h.open_window<OffscreenHost>({300, 80}, [&](ui::Window&, ui::App& app) {
        auto desktop = app.new_entity<state::Desktop>(
            [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
        return app.new_entity<OffscreenHost>([&](ui::Context<OffscreenHost>&) {
          return OffscreenHost{desktop, DocumentSelection{0, kFormula.start, 0, kFormula.end}};
        });
      });
  for (int i = 0; i < 3; ++i) w.settle();
  const ui::ImagePrim* image = nullptr;
  const ui::TextRunPrim* unit = nullptr;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* i = std::get_if<ui::ImagePrim>(&p)) image = i;
    if (const auto* r = std::get_if<ui::TextRunPrim>(&p);
        r && (r->text.starts_with("\u00A0") || r->text.starts_with("\u202F")))
      unit = r;
  }
  ASSERT_TRUE(image && unit);
  const ui::Point picture_at = image->bounds.origin;
  const float line_top = unit->origin.y;
  const QImage frame = w.render(1);
  const auto at = [&](float x, float y) {
    return frame.pixelColor(static_cast<int>(x), static_cast<int>(y));
  };
  // The picture's middle: the text colour.
  const QColor ink = at(picture_at.x + 6, picture_at.y + 3);
  EXPECT_LT(ink.red() + ink.green() + ink.blue(), 60);
  // Above the picture inside the line: the selection's blue over white.
  const QColor selected = at(picture_at.x + 6, line_top + 1);
  EXPECT_GT(selected.blue(), selected.red() + 30);
  // Past the line's end: white.
  const QColor beside = at(290, line_top + 1);
  EXPECT_GT(beside.red() + beside.green() + beside.blue(), 700);
}

}  // namespace
}  // namespace marvek::desktop::view
