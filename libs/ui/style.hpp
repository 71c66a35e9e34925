#pragma once

// The style of an element: the flexbox subset the views are written in (sizes in px, rem and
// fractions of the parent), box decorations and the inherited text style.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "ui/color.hpp"
#include "ui/geometry.hpp"

namespace marvek::ui {

// One rem is this many logical pixels; the window's zoom scales everything, rem included.
inline constexpr float kRemPx = 16.0f;

struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Rem, Relative };
  Kind kind = Kind::Auto;
  float value = 0;  // Relative: a fraction of the parent's size (1 = 100 %)

  bool is_auto() const { return kind == Kind::Auto; }
  friend bool operator==(const Length&, const Length&) = default;
};

constexpr Length px(float v) { return {Length::Kind::Px, v}; }
constexpr Length rem(float v) { return {Length::Kind::Rem, v}; }
constexpr Length relative(float fraction) { return {Length::Kind::Relative, fraction}; }
constexpr Length percent(float p) { return {Length::Kind::Relative, p / 100.0f}; }
constexpr Length full() { return relative(1.0f); }
constexpr Length auto_length() { return {}; }

// The resolved value in px, or NaN when the length is auto or a fraction of an unknown size.
// One multiplication by a factor picked by the kind, without a branch: every pass resolves
// many lengths of mixed kinds, which a switch mispredicts. The results are those of the plain
// cases (x * 1 is x, a NaN factor or parent gives the quiet NaN).
inline float resolve_length(const Length& l, float parent, float rem_px) {
  const float factor[4] = {std::numeric_limits<float>::quiet_NaN(), 1.0f, rem_px, parent};
  return l.value * factor[static_cast<std::uint8_t>(l.kind) & 3u];
}

enum class Display : std::uint8_t { Block, Flex, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
// Baseline alignment is accepted and laid out as start.
enum class AlignItems : std::uint8_t { Start, End, Center, Stretch, Baseline };
enum class AlignSelf : std::uint8_t { Auto, Start, End, Center, Stretch, Baseline };
enum class AlignContent : std::uint8_t {
  Normal,
  Start,
  End,
  Center,
  Stretch,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly
};
enum class JustifyContent : std::uint8_t {
  Start,
  End,
  Center,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly
};
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
// As CSS white-space: PreWrap wraps like Normal but keeps each line's leading spaces (code).
enum class WhiteSpace : std::uint8_t { Normal, NoWrap, PreWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
// As CSS overflow-wrap: BreakWord breaks a word wider than its line between characters, without
// changing the text's intrinsic widths.
enum class OverflowWrap : std::uint8_t { Normal, BreakWord };

enum class CursorStyle : std::uint8_t {
  Arrow,
  PointingHand,
  IBeam,
  ResizeColumn,
  ResizeRow,
  ResizeLeftRight,
  ResizeUpDown,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
  Grab,
  Grabbing,
  NotAllowed,
};

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur = 0;
  float spread = 0;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// A line height relative to the text size, or absolute.
struct LineHeight {
  bool relative = true;
  Length absolute;
  float factor = 1.25f;
  static LineHeight multiple(float f) { return {true, {}, f}; }
  static LineHeight length(Length l) { return {false, l, 0}; }
  friend bool operator==(const LineHeight&, const LineHeight&) = default;
};

// The inherited text properties, resolved.
struct TextStyle {
  Hsla color = black();
  std::string_view font_family;  // empty: the backend's default family
  float font_size = kRemPx;      // px
  std::uint16_t font_weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  // A multiple of the text size (inherited as the multiple, like CSS numbers) or px.
  bool line_height_relative = true;
  float line_height_value = 1.25f;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextOverflow text_overflow = TextOverflow::Clip;
  OverflowWrap overflow_wrap = OverflowWrap::Normal;

  float line_height() const {
    return line_height_relative ? font_size * line_height_value : line_height_value;
  }
};

// What an element changes of the text style it inherits.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<std::string_view> font_family;
  std::optional<Length> font_size;
  std::optional<std::uint16_t> font_weight;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<bool> strikethrough;
  std::optional<LineHeight> line_height;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> text_overflow;
  std::optional<OverflowWrap> overflow_wrap;

  bool empty() const {
    return !color && !font_family && !font_size && !font_weight && !italic && !underline &&
           !strikethrough && !line_height && !white_space && !text_overflow &&
           !overflow_wrap;
  }
  // `parent` is the inherited style; lengths in rem use `rem_px`, relative ones the parent size.
  TextStyle apply(const TextStyle& parent, float rem_px) const;
};

inline constexpr std::size_t kMaxShadows = 4;

// What only painting and absolute placement read: decorations, the text refinement and the
// insets. Styles share it until one of them changes it (see `SharedLook`).
struct StyleLook {
  float opacity = 1.0f;
  std::uint8_t shadow_count = 0;
  const BoxShadow* shadows = nullptr;  // in the frame arena

  TextStyleRefinement text;

  std::optional<Hsla> background;
  Hsla border_color = transparent_black();
  Corners<Length> corner_radii = Corners<Length>::all(px(0));
  Edges<Length> inset;  // auto by default
};

// The look every style starts with.
const StyleLook& default_look();

// A style's look, kept apart so that the passes that only lay out do not carry it. A copy
// shares the look with its source; the first change made through either copies it into the
// frame arena.
class SharedLook {
 public:
  SharedLook() = default;
  SharedLook(const SharedLook& o) noexcept : look_(o.look_), has_text_(o.has_text_) {
    if (o.owned_) o.owned_ = false;
  }
  SharedLook& operator=(const SharedLook& o) noexcept {
    if (this != &o) {
      look_ = o.look_;
      has_text_ = o.has_text_;
      owned_ = false;
      if (o.owned_) o.owned_ = false;
    }
    return *this;
  }

  const StyleLook& get() const { return look_ != nullptr ? *look_ : default_look(); }
  StyleLook& get_mut() {
    if (!owned_) {
      look_ = make_copy();
      owned_ = true;
    }
    return *look_;
  }
  TextStyleRefinement& text_mut() {
    has_text_ = true;
    return get_mut().text;
  }
  // Whether the text refinement may change anything (checked without reading the look).
  bool has_text() const { return has_text_ && !look_->text.empty(); }

 private:
  StyleLook* make_copy() const;  // in the frame arena

  StyleLook* look_ = nullptr;  // null: the default look
  mutable bool owned_ = false;
  bool has_text_ = false;
};

struct Style {
  // What every pass over the elements reads: flags, flex, sizes and box edges; the look that
  // only painting reads is behind `look`.
  Display display = Display::Block;
  Position position = Position::Relative;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  AlignItems align_items = AlignItems::Stretch;
  AlignSelf align_self = AlignSelf::Auto;
  AlignContent align_content = AlignContent::Normal;
  JustifyContent justify_content = JustifyContent::Start;
  std::optional<CursorStyle> cursor;
  SharedLook look;
  Edges<Length> border_widths = Edges<Length>::all(px(0));  // also read when clipping

  // What only the layout reads.
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  Length row_gap = px(0);
  Length column_gap = px(0);

  Length width, height;
  Length min_width, min_height;  // auto: the automatic minimum of flex items, else 0
  Length max_width, max_height;  // auto: none

  Edges<Length> margin = Edges<Length>::all(px(0));
  Edges<Length> padding = Edges<Length>::all(px(0));

  bool is_flex() const { return display == Display::Flex; }
  const StyleLook& looks() const { return look.get(); }
  const TextStyleRefinement& text() const { return look.get().text; }
  bool has_text() const { return look.has_text(); }
};

// A style with every default, for elements that have none of their own.
const Style& default_style();

}  // namespace marvek::ui
