#pragma once

// The display list: the one output of a frame that a renderer consumes. Primitives are in paint
// order (later ones cover earlier ones) in logical pixels; `scale` is the window's zoom, which
// the renderer multiplies in together with the device scale. Texts point into the frame's
// storage and stay valid until the next frame is drawn.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ui/color.hpp"
#include "ui/geometry.hpp"
#include "ui/text_system.hpp"
#include "ui/ui_error.hpp"

namespace marvek::ui {

// An image from a pixel buffer: straight (not premultiplied) RGBA, 8 bits per channel, rows
// top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // Stable for the image's life, so a renderer can cache its texture.
  std::uint64_t id = 0;

  static Result<std::shared_ptr<const Image>, UiError> from_rgba(std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::vector<std::uint8_t> rgba);
};

enum class ObjectFit : std::uint8_t { Fill, Contain, Cover, ScaleDown, None };

// A rectangle: filled, rounded and bordered as its fields say.
struct QuadPrim {
  Bounds bounds;
  Corners<float> radii;
  Hsla background;
  Edges<float> border_widths;
  Hsla border_color;
};

// A box shadow, already offset and spread: the renderer blurs the rounded rectangle. Nothing of
// it is painted inside `cut`, the box that casts it, so that a ring or a drop shadow around an
// element without a background of its own never tints what shows through it.
struct ShadowPrim {
  Bounds bounds;
  Corners<float> radii;
  Hsla color;
  float blur = 0;
  std::optional<Bounds> cut;
  Corners<float> cut_radii;
};

// One line of text; `origin` is the top-left of the line box, whose height is `line_height`
// (the glyphs sit on the baseline the backend derives from the font, centred in the box).
struct TextRunPrim {
  Point origin;
  float width = 0;
  float line_height = 0;
  std::string_view text;
  bool ellipsis = false;  // draw "…" after `text`
  FontSpec font;
  Hsla color;
  bool underline = false;
  bool strikethrough = false;
  // The override (U+202E or U+202D) that an earlier part of the line opened over `text`, or the
  // mark of its paragraph's direction (U+200F or U+200E): the text is shaped with it in front,
  // so that a piece drawn alone reads as the line reads it.
  char32_t direction_override = 0;
  // The override still open where `text` ends: a mark of its direction goes after the text, so
  // that the spaces ending it keep the override's side instead of a line end's.
  char32_t direction_at_end = 0;
};

struct ImagePrim {
  Bounds bounds;        // the element: what is shown, rounded by `radii`
  Bounds image_bounds;  // where the whole image is drawn (larger than `bounds` for Cover)
  Corners<float> radii;
  std::shared_ptr<const Image> image;
  float opacity = 1;
};

// A named SVG icon of the backend's icon set, tinted with one colour.
struct IconPrim {
  Bounds bounds;
  std::string_view name;
  Hsla color;
};

// Clips everything up to the matching PopClip.
struct PushClipPrim {
  Bounds bounds;
  Corners<float> radii;
};
struct PopClipPrim {};

using Primitive =
    std::variant<QuadPrim, ShadowPrim, TextRunPrim, ImagePrim, IconPrim, PushClipPrim, PopClipPrim>;

struct DisplayList {
  Size size;  // logical pixels
  float scale = 1;
  std::vector<Primitive> primitives;

  void clear() { primitives.clear(); }
};

}  // namespace marvek::ui
