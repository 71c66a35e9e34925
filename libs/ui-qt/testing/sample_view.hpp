/*
 * Draws a fixed picture from literal sizes and colours, so that a difference in the output points
 * to the drawing and not to the data. The icon map and the image supply its assets, and SampleView
 * lays them out in two rows. Input handlers record what arrived in the struct, pass a line of text
 * to the report callback when there is one, and call notify() to have the view rendered again.
 */
#pragma once

// A fixed sample view for the backend's tests: quads with borders and radii, a shadow, a rounded
// clip, an image and tinted icons; with `with_text`, also a button and a text row that report
// clicks and keys. The offscreen golden images and the process tests under a real X server draw
// this same view.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui-qt/icons/assets.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt::testing {

// The first row just fits this width: four 64-wide boxes and three gaps of 12 make 292, and the
// padding of 12 on each side leaves 296.
inline constexpr ui::Size kSampleSize{320, 200};

// The transparent comparator lets a lookup take a string_view without building a std::string. Both
// drawings are plain black; their colours on screen come from the tint given in render().
inline std::map<std::string, std::string, std::less<>> sample_icons() {
  return {
      {"icons/dot.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6" fill="#000"/></svg>)"},
      {"icons/check.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M2 8 L6 12 L14 3" stroke="#000" stroke-width="2.5" fill="none"/></svg>)"},
  };
}

// A 4 × 4 checkerboard of opaque red and half-transparent blue.
inline std::shared_ptr<const ui::Image> sample_image() {
  // Four bytes a pixel, row by row, so 4 × 4 pixels make the 64 bytes that from_rgba is told to
  // expect.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Even sums are red: (0, 0) is red, (1, 0) and (0, 1) are blue, (1, 1) is red again.
      const bool red = (x + y) % 2 == 0;
      // The colour is not premultiplied: blue's 220 is greater than its alpha of 128, which a
      // premultiplied value cannot be.
      px.insert(px.end(), red ? std::initializer_list<std::uint8_t>{220, 40, 40, 255}
                              : std::initializer_list<std::uint8_t>{40, 60, 220, 128});
    }
  }
  return *ui::Image::from_rgba(4, 4, std::move(px));
}

struct SampleView {
  // Off, the view adds no text elements, so its picture does not depend on the fonts installed.
  bool with_text = false;
  std::shared_ptr<const ui::Image> image = sample_image();
  // Nothing in this struct assigns it; whoever builds the view may set a handle.
  ui::FocusHandle focus;
  int clicks = 0;
  std::vector<std::string> keys;
  std::function<void(const std::string&)> report;  // "click N", "key NAME"

  ui::AnyElement render(ui::Window&, ui::Context<SampleView>& cx) {
    using namespace ui;
    auto root = div()
                    .id("sample")
                    .size_full()
                    .flex()
                    .flex_col()
                    .gap(px(12))
                    .padding(px(12))
                    .bg(rgb(236, 239, 244))
                    .track_focus(focus)
                    .on_key_down(cx.listener([](SampleView& self, const KeyDownEvent& e, Window&,
                                                Context<SampleView>& inner) {
                      // The list keeps the bare key, while the report sends the keystroke's
                      // text(), so the two need not be the same string.
                      self.keys.push_back(e.keystroke.key);
                      if (self.report) self.report("key " + e.keystroke.text());
                      inner.notify();
                    }));
    // Each box tries a different case. The second has four unequal border widths, so swapped sides
    // would show; the third rounds two opposite corners by different radii. The fourth's radius of
    // 32 is half its size, which makes the clip a circle, and its 96-wide child is larger than the
    // box, so only the clip keeps it inside.
    root.child(div()
                   .id("sample-row")
                   .flex()
                   .flex_row()
                   .gap(px(12))
                   .items_center()
                   .child(div()
                              .id("sample-card")
                              .size(px(64))
                              .rounded(px(12))
                              .bg(white())
                              .border(px(3))
                              .border_color(rgb(59, 91, 219))
                              .shadow(BoxShadow{rgba(0, 0, 0, 0.35f), {0, 3}, 8, 0}))
                   .child(div()
                              .id("sample-sides")
                              .size(px(64))
                              .bg(rgb(255, 236, 179))
                              .border_top(px(2))
                              .border_right(px(6))
                              .border_bottom(px(10))
                              .border_left(px(0))
                              .border_color(rgb(46, 125, 50)))
                   .child(div()
                              .id("sample-corners")
                              .size(px(64))
                              .bg(rgb(156, 39, 176))
                              .rounded_tl(px(28))
                              .rounded_br(px(8)))
                   .child(div()
                              .id("sample-clip")
                              .size(px(64))
                              .rounded(px(32))
                              .overflow_hidden()
                              .child(div().size(px(96)).bg(rgb(0, 150, 136)))));
    // The check icon appears twice, at 24 and 16 with different tints, so one source has to serve
    // two sizes and two colours.
    root.child(div()
                   .id("sample-media")
                   .flex()
                   .flex_row()
                   .gap(px(12))
                   .items_center()
                   .child(img(image).size(px(48)).rounded(px(8)))
                   .child(icon("dot").size(px(24)).tint(rgb(229, 57, 53)))
                   .child(icon("check").size(px(24)).tint(rgb(30, 136, 229)))
                   .child(icon("check").size(px(16)).tint(rgb(67, 160, 71))));
    // The rows above end 136 down (12 + 64 + 12 + 48), so after a gap of 12 the button starts at
    // 148 and 40 remain above the bottom padding.
    if (with_text) {
      root.child(div()
                     .id("sample-button")
                     .padding_x(px(10))
                     .padding_y(px(4))
                     .rounded(px(6))
                     .bg(rgb(59, 91, 219))
                     .text_color(white())
                     .on_click(cx.listener([](SampleView& self, const ClickEvent& e, Window&,
                                              Context<SampleView>& inner) {
                       ++self.clicks;
                       // Sends the event's own click count, not the running total: two separate
                       // single clicks report "click 1" twice, while the status row reads "clicks
                       // 2".
                       if (self.report) self.report("click " + std::to_string(e.click_count()));
                       inner.notify();
                     }))
                     .child("Press me"));
      root.child(div().id("sample-status").child("clicks " + std::to_string(clicks)));
    }
    return root;
  }
};

}  // namespace marvek::ui_qt::testing
