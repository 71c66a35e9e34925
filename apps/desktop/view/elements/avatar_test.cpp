/*
 * Checks the initials, hue and text size as plain function results, then draws two avatars in a
 * headless window. That second part finds elements by id and walks the display list, because a
 * picture's fit and rounding show only in the drawn primitives.
 */
#include "view/elements/avatar.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {
namespace {

TEST(AvatarInitials, FirstCharactersOfTheFirstTwoWordsOrOfTheOnlyWord) {
  struct Case {
    std::string_view name;
    std::string_view initials;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x9F"
  // followed directly by "e" would be read as one longer escape.
  const Case cases[] = {
      {"", "?"},
      {"   ", "?"},
      {"alice", "AL"},
      {"a", "A"},
      {"Alice Bob Carol", "AB"},
      {"  bob  ", "BO"},
      {"\xC3\xA9lise dupont",
       "\xC3\x89"
       "D"},
      {"stra\xC3\x9F"
       "e",
       "ST"},
      {"\xC3\x9F"
       "a b",
       "SSB"},  // sharp s has a two-letter capital
      {"42", "42"},
      {"  \xC3\xBCmit\t\xC3\xA7"
       "elik ",
       "\xC3\x9C\xC3\x87"},
      {"e\xCC\x81mile zola", "EZ"},  // a scalar, not a cluster: the combining acute is dropped
      {"\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xB1\xB1\xE5\xA4\xAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(avatar_initials(c.name), c.initials) << c.name;
}

TEST(Avatar, HueFromTheNameAndTextSizeWithAFloor) {
  EXPECT_FLOAT_EQ(avatar_hue(""), 61.0f / 360.0f);
  // FNV-1a of "a" is 0xe40c292c, which is 340 modulo 360.
  EXPECT_FLOAT_EQ(avatar_hue("a"), 340.0f / 360.0f);
  EXPECT_EQ(avatar_hue("Alice"), avatar_hue("Alice"));
  // The names differ only in their last letter. Unequal names can still share a hue modulo 360, so
  // a new pair needs checking first.
  EXPECT_NE(avatar_hue("Alice"), avatar_hue("Alicf"));
  EXPECT_FLOAT_EQ(avatar_text_size(22), 9.24f);
  // 0.42 × 21 is 8.82, which the floor lifts to 9; at 22 the product 9.24 already clears it.
  EXPECT_FLOAT_EQ(avatar_text_size(21), 9.0f);
  EXPECT_FLOAT_EQ(avatar_text_size(40), 16.8f);
}

// Both avatars share an id name and a person's name; the numbers 5 and 6 tell them apart in
// lookups.
struct Faces {
  std::shared_ptr<const ui::Image> picture =
      ui::Image::from_rgba(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}).value();
  ui::AnyElement render(ui::Window&, ui::Context<Faces>&) {
    return ui::div("faces")
        .flex()
        .gap(ui::px(4))
        .child(ui::div("initials-face")
                   .child(avatar_element("Ada Lovelace", false, "user-avatar", 5, nullptr, 22)))
        .child(ui::div("picture-face")
                   .child(avatar_element("Ada Lovelace", true, "user-avatar", 6, picture, 40)));
  }
};

TEST(Avatar, InitialsFaceCarriesTheIdAndThePictureFaceCoversTheDisc) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<Faces>({200, 100}, [](ui::Window&, ui::App& app) {
    return app.new_entity<Faces>([](ui::Context<Faces>&) { return Faces{}; });
  });
  EXPECT_EQ(w.text("user-avatar", 5), "AL");
  EXPECT_FALSE(w.find("user-avatar", 6));  // a picture hides the initials
  EXPECT_EQ(w.find("initials-face")->bounds.size.width, 22);
  // Counted so that a display list without images fails rather than skipping the checks in the
  // loop.
  int images = 0;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* img = std::get_if<ui::ImagePrim>(&p)) {
      ++images;
      EXPECT_EQ(img->radii.top_left, img->bounds.size.width / 2);  // a disc
      // Cover: the 2:1 picture is wider than the 36 px inner disc.
      EXPECT_GT(img->image_bounds.size.width, img->bounds.size.width);
      // The height fits exactly and only the width overflows: a 36 px disc gets the picture at 72
      // by 36.
      EXPECT_EQ(img->image_bounds.size.height, img->bounds.size.height);
    }
  }
  EXPECT_EQ(images, 1);
}

}  // namespace
}  // namespace marvek::desktop::view
