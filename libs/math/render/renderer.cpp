/*
 * Turns a LaTeX formula into a bitmap of coverage bytes with a size and a baseline. render_formula
 * converts the LaTeX to Typst, has the engine compile the formula together with a second source
 * that locates the baseline, derives the pixel size and rasterises the SVG. Each step that fails
 * ends the run with a RenderError of its own kind, and the size limits are checked before a
 * surface is allocated.
 */
#include "math/render/renderer.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "math/latex/entry.hpp"
#include "math/render/plain_svg.hpp"

namespace marvek::math::render {
namespace {

// Typst allows query() only where a context is known, hence the #context block. The positions of
// the equations are attached as metadata under a label.
constexpr std::string_view kProbe =
    "#context [#metadata(query(math.equation).map(e => e.location().position())) "
    "<marvek-probe>]";

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};

// The page drawn into a surface of exactly `size`, alpha bytes out. The plain form is drawn
// into an alpha-only surface (the same coverage, a quarter of the bytes); librsvg gets a
// premultiplied ARGB one.
std::optional<std::vector<std::uint8_t>> rasterise(const std::string& svg, PixelSize size,
                                                   double width_pt, double height_pt,
                                                   double scale) {
  const auto page = read_plain_svg(svg);
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(page ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32,
                                 static_cast<int>(size.width), static_cast<int>(size.height)));
  // Cairo returns an error surface and not null, so the status is what tells a failed creation.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  if (page) {
    // The viewport keeps the unrounded size, for example 20.6 on a surface 21 pixels wide, so the
    // formula is not stretched to whole pixels.
    paint_plain_svg(*page, cr.get(), width_pt * scale, height_pt * scale);
  } else if (!draw_svg_with_librsvg(svg, cr.get(), width_pt * scale, height_pt * scale)) {
    return std::nullopt;
  }
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(surface.get());

  // Cairo's ARGB32 is a native-endian word per pixel; written out as bytes on a little-endian
  // machine it is B, G, R, A, so the coverage is byte 3 of each pixel as in RGBA.
  static_assert(std::endian::native == std::endian::little);
  const std::size_t step = page ? 1 : 4;
  const std::size_t offset = page ? 0 : 3;
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  std::vector<std::uint8_t> alpha;
  alpha.reserve(std::size_t{size.width} * size.height);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    // Cairo pads rows to whole 4-byte words: an alpha-only row of 5 pixels takes 8 bytes, so rows
    // are found by stride and not by width.
    const unsigned char* row = data + y * stride + offset;
    for (std::uint32_t x = 0; x < size.width; ++x) alpha.push_back(row[x * step]);
  }
  return alpha;
}

}  // namespace

std::string RenderError::message() const {
  switch (kind_) {
    case Kind::ImageTooLarge:
      return "too large to show";
    case Kind::UnsupportedSize:
      return "unsupported size";
    default:
      return text_;
  }
}

Result<FormulaWorld, EngineFailure> FormulaWorld::create(const EngineLocation& location) {
  auto engine = Engine::start(location);
  if (!engine) return fail(std::move(engine).error());
  return FormulaWorld(std::move(*engine));
}

std::string formula_source(std::string_view typst, bool display) {
  std::string s(kPreamble);
  // In Typst, spaces just inside the dollars make a block equation; without them it is inline.
  s += display ? "$ " : "$";
  s += typst;
  s += display ? " $" : "$";
  return s;
}

std::string_view first_line(std::string_view typst) {
  int depth = 0;
  for (std::size_t i = 0; i < typst.size(); ++i) {
    const char c = typst[i];
    if (c == '"') {
      for (++i; i < typst.size() && typst[i] != '"'; ++i) {
        if (typst[i] == '\\') ++i;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == '\\') {
      // A backslash before white space (or at the end) breaks the line; before anything else
      // it escapes that character.
      const bool at_end = i + 1 == typst.size();
      if (depth == 0 && (at_end || typst[i + 1] == ' ' || typst[i + 1] == '\n')) {
        std::string_view line = typst.substr(0, i);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        return line;
      }
      // Steps over the escaped character, so `\(` does not raise the depth.
      ++i;
    }
  }
  return typst;
}

std::string baseline_probe(std::string_view typst, bool display) {
  std::string s(kPreamble);
  // Without inner spaces the equation stays inline, and display() still gives it the display
  // style. For display formulas only the first line goes in, so the probe measures that line's
  // baseline.
  s += display ? "$display(" : "$";
  s += display ? first_line(typst) : typst;
  s += display ? ")$" : "$";
  s += kProbe;
  return s;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  // "héllo" cut to 2 stops at the lead byte of the third character, byte 3, and returns "hé" with
  // its two-byte letter whole. A text of exactly `limit` characters is returned uncut.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; the text is valid UTF-8 (it came from JSON).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

std::optional<PixelSize> pixel_size(double width_pt, double height_pt, double scale) {
  const double pw = std::round(width_pt * scale);
  const double ph = std::round(height_pt * scale);
  // The negated form makes NaN fail too. It must come before the casts, since converting an
  // out-of-range double to an integer is undefined. A width that rounds to 0 is refused as well.
  if (!(pw >= 1 && pw <= kMaxWidth && ph >= 1 && ph <= kMaxHeight)) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(pw);
  const auto h = static_cast<std::uint32_t>(ph);
  if (std::uint64_t{w} * h > kMaxPixels) return std::nullopt;
  return PixelSize{w, h};
}

std::vector<std::uint8_t> alpha_channel(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> alpha;
  alpha.reserve(rgba.size() / 4);
  for (std::size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
  return alpha;
}

std::uint32_t baseline_pixels(double points, double scale, std::uint32_t height) {
  double px = std::round(points * scale);
  if (!(px > 0)) px = 0;  // NaN too
  // Bounded before the cast for the same reason as in pixel_size, then cut to the image: 9.3
  // points at scale 2 round to 19, which becomes 18 in an image 18 high.
  px = std::min(px, double{std::numeric_limits<std::uint32_t>::max()});
  return std::min(static_cast<std::uint32_t>(px), height);
}

Result<RenderedFormula, RenderError> render_formula(FormulaWorld& world, std::string_view latex,
                                                    bool display, float size) {
  if (!(size >= kMinSize && size <= kMaxSize)) return fail(RenderError::unsupported_size());
  auto typst = latex::to_typst(latex);
  if (!typst) return fail(RenderError::conversion(typst.error().message()));

  auto out =
      world.engine().compile(formula_source(*typst, display), baseline_probe(*typst, display));
  // No result means that the engine itself failed; a result with `ok` false means that it answered
  // but the formula did not compile, and its message is cut to length.
  if (!out) return fail(RenderError::engine_stopped(std::move(out).error().what));
  if (!out->ok) {
    return fail(
        RenderError::typesetting(cut_chars(out->error.value_or("Typst failed"), kMaxErrorChars)));
  }
  // Pixels per point: a size of 20 gives 2.
  const double scale = static_cast<double>(size) / 10.0;
  const auto pixels = pixel_size(out->width, out->height, scale);
  if (!pixels || out->svg.empty()) return fail(RenderError::image_too_large());
  // Without a marker from the engine the baseline is the page bottom less its 1-point margin.
  const double baseline_pt = out->baseline.value_or(out->height - 1.0);

  auto alpha = rasterise(out->svg, *pixels, out->width, out->height, scale);
  if (!alpha) return fail(RenderError::typesetting("Typst failed"));
  RenderedFormula formula;
  formula.alpha = std::move(*alpha);
  formula.width = pixels->width;
  formula.height = pixels->height;
  formula.baseline = baseline_pixels(baseline_pt, scale, pixels->height);
  return formula;
}

}  // namespace marvek::math::render
