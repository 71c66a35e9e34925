#pragma once

// The formula renderer: a LaTeX formula to an 8-bit coverage image with its baseline. The LaTeX
// is converted to Typst math, wrapped in a fixed preamble, compiled by the engine process with
// the math font as its only font, and the engine's vector page rasterised at one em = `size`
// pixels (`plain_svg`: directly on cairo, or through librsvg).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "math/render/engine.hpp"

namespace marvek::math::render {

inline constexpr float kMinSize = 4.0F;
inline constexpr float kMaxSize = 128.0F;
inline constexpr std::uint32_t kMaxWidth = 4096;
inline constexpr std::uint32_t kMaxHeight = 1024;
inline constexpr std::uint64_t kMaxPixels = 2'097'152;
inline constexpr std::size_t kMaxErrorChars = 200;

inline constexpr std::string_view kPreamble =
    "#set page(width: auto, height: auto, margin: 1pt, fill: none)\n"
    "#set text(font: \"New Computer Modern Math\", size: 10pt, top-edge: \"bounds\", "
    "bottom-edge: \"bounds\", fallback: false)\n";

struct RenderedFormula {
  std::vector<std::uint8_t> alpha;  // width × height coverage bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;  // pixels from the top row, at most height
};

class RenderError {
 public:
  // `EngineStopped` is not a rendering outcome: the engine process is gone and the worker
  // cannot go on.
  enum class Kind { Conversion, Typesetting, ImageTooLarge, UnsupportedSize, EngineStopped };

  static RenderError conversion(std::string text) { return {Kind::Conversion, std::move(text)}; }
  static RenderError typesetting(std::string text) { return {Kind::Typesetting, std::move(text)}; }
  static RenderError image_too_large() { return {Kind::ImageTooLarge, {}}; }
  static RenderError unsupported_size() { return {Kind::UnsupportedSize, {}}; }
  static RenderError engine_stopped(std::string what) {
    return {Kind::EngineStopped, std::move(what)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  // The text a reply carries: the kind's own text, or the fixed ones for the limits.
  std::string message() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;

 private:
  RenderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The engine process with the font and library it loaded once; lives as long as the worker.
class FormulaWorld {
 public:
  static Result<FormulaWorld, EngineFailure> create(const EngineLocation& location = {});

  Engine& engine() noexcept { return engine_; }

 private:
  explicit FormulaWorld(Engine engine) : engine_(std::move(engine)) {}
  Engine engine_;
};

// The Typst document for a converted formula: the preamble, then "$" + typst + "$" inline or
// "$ " + typst + " $" as a block.
std::string formula_source(std::string_view typst, bool display);

// The document whose first equation start marker lies on the formula's baseline: the formula
// itself when inline; for a block, its first line in display style but inline, since a block
// equation's marker sits at its top (and an inline one with several lines sits on its last).
std::string baseline_probe(std::string_view typst, bool display);

// The markup before the first line break outside any call, group or string; all of it when
// there is none.
std::string_view first_line(std::string_view typst);

// At most `limit` Unicode scalar values of `text`.
std::string cut_chars(std::string_view text, std::size_t limit);

// The pixel size of a page of `points` at `scale` pixels per point, halves away from zero;
// nothing when the page is outside the image limits (NaN included).
struct PixelSize {
  std::uint32_t width;
  std::uint32_t height;
};
std::optional<PixelSize> pixel_size(double width_pt, double height_pt, double scale);

// Every fourth byte from byte 3: the coverage of premultiplied RGBA pixels.
std::vector<std::uint8_t> alpha_channel(std::span<const std::uint8_t> rgba);

// The baseline in pixels: round(points × scale), clamped to 0 … height.
std::uint32_t baseline_pixels(double points, double scale, std::uint32_t height);

Result<RenderedFormula, RenderError> render_formula(FormulaWorld& world, std::string_view latex,
                                                    bool display, float size);

}  // namespace marvek::math::render
