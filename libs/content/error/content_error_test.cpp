/*
 * Pins the exact error texts and the colour strings that parse_color accepts or refuses.
 */
#include "content/error/content_error.hpp"

#include <gtest/gtest.h>

#include "content/markup/color.hpp"

namespace marvek::content {
namespace {

TEST(ContentError, TextsAreTheFixedOnes) {
  // The number is kContentLimit written out, so changing the limit fails here and shows that a
  // fixed text has changed.
  EXPECT_EQ(ContentError::too_long().message(),
            "message exceeds the 262144-byte content processing limit");
  EXPECT_EQ(ContentError::highlight("no such scope").message(),
            "syntax highlighting failed: no such scope");
  EXPECT_EQ(ContentError::missing_theme().message(), "the bundled highlighting theme is missing");
  EXPECT_EQ(ContentError::invalid_syntaxes().message(),
            "the bundled syntax definitions are invalid");
  EXPECT_EQ(error_text(ContentError::invalid_image()), "unsupported or invalid image");
  EXPECT_EQ(ContentError::image_too_large(262'144).message(),
            "the image cannot be made small enough for this server's 262144-byte limit");
  EXPECT_EQ(ContentError::image_too_large(0).debug(), "ImageTooLarge(0)");
}

TEST(ParseColor, ReadsHexRgbAndNames) {
  using markup::Color;
  using markup::parse_color;
  // Short hex doubles each digit: #f80 gives ff, 88, 00, which is 255, 136, 0; four digits fit
  // neither form. The rgb form needs exactly three integers from 0 to 255 between commas: a plus
  // sign and leading zeros pass, while a minus sign, a percent sign or a trailing comma refuses
  // the whole text. Case is ignored in hex digits and names.
  const std::pair<const char*, std::optional<Color>> cases[] = {
      {"#FFF", Color{255, 255, 255}},
      {" #fff ", Color{255, 255, 255}},
      {"WHITE", Color{255, 255, 255}},
      {"#f80", Color{255, 136, 0}},
      {"#12aB9f", Color{0x12, 0xAB, 0x9F}},
      {"#ffff", std::nullopt},
      {"#", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb(255, 128, 0)", Color{255, 128, 0}},
      {"rgb(+1, 002, 3)", Color{1, 2, 3}},
      {"rgb(256,0,0)", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,4)", std::nullopt},
      {"rgb(1,2,3,)", std::nullopt},
      {"rgb(-1,0,0)", std::nullopt},
      {"rgb(10%,0,0)", std::nullopt},
      {"rgb(1 2 3)", std::nullopt},
      {"rgba(1,2,3)", std::nullopt},
      {"Grey", Color{128, 128, 128}},
      {"gray", Color{128, 128, 128}},
      {"magenta", Color{255, 0, 255}},
      {"darkred", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_color(text), want) << text;
}

}  // namespace
}  // namespace marvek::content
