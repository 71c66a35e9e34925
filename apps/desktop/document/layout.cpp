/*
 * Turns document records into prepared blocks, with the styled runs worked out for the dark and
 * the light theme at once. layout_document visits the blocks in order and sends text to
 * layout_text_block, code to code_block and pictures to decode_rgba_image. Both kinds of text pass
 * their two run lists through share_glyph_runs, after the contrast search has adjusted colours
 * that are too close to the background. An image or formula that cannot be used becomes a plain
 * paragraph instead, while breaks are kept or dropped for the document as a whole.
 */
#include "document/layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/text.hpp"
#include "document/glyph_runs.hpp"
#include "document/image.hpp"

namespace marvek::desktop::document {
namespace {

namespace rec = ipc::records;
using view::PreparedRun;

// Each step halves the lightness interval, so after 16 the two ends are at most 1/65,536 apart.
constexpr int kSearchSteps = 16;
constexpr std::size_t kMarkerCharacters = 8;

ui::Hsla link_colour(bool light) {
  return light ? ui::rgb(47, 80, 208) : ui::rgb(111, 140, 255);
}

ui::Hsla inline_code_background(bool light) {
  return light ? ui::rgba(15, 23, 42, 15.0F / 255.0F) : ui::rgba(255, 255, 255, 20.0F / 255.0F);
}

// sRGB channels 0..1 of an HSLA colour: the chroma and hue-sector form.
std::array<float, 3> to_srgb(ui::Hsla c) {
  // Hue 0, saturation 1 and lightness 0.5 give chroma 1, x = 0 and m = 0, which is pure red.
  const float chroma = (1 - std::abs(2 * c.l - 1)) * c.s;
  const float sector = c.h * 6;
  const float x = chroma * (1 - std::abs(std::fmod(sector, 2.0F) - 1));
  std::array<float, 3> rgb{};
  if (sector < 1) {
    rgb = {chroma, x, 0};
  } else if (sector < 2) {
    rgb = {x, chroma, 0};
  } else if (sector < 3) {
    rgb = {0, chroma, x};
  } else if (sector < 4) {
    rgb = {0, x, chroma};
  } else if (sector < 5) {
    rgb = {x, 0, chroma};
  } else {
    // Hue 1 gives sector 6 and lands here with x = 0, the same red as hue 0.
    rgb = {chroma, 0, x};
  }
  const float m = c.l - chroma / 2;
  for (float& v : rgb) v = std::clamp(v + m, 0.0F, 1.0F);
  return rgb;
}

// Undoes the sRGB curve for each channel and sums them by weight, from 0 for black to 1 for white.
// Alpha plays no part.
float luminance(ui::Hsla c) {
  const auto linear = [](float v) {
    return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F);
  };
  const auto [r, g, b] = to_srgb(c);
  return 0.2126F * linear(r) + 0.7152F * linear(g) + 0.0722F * linear(b);
}

// The lightness search of the contrast rule against one background, toward `bound`.
ui::Hsla with_contrast(ui::Hsla color, ui::Hsla background, float bound) {
  if (contrast_ratio(color, background) >= kMinContrast) return color;
  // `good` starts at the bound, which is taken to pass without a test, and later holds only
  // lightnesses that passed; `bad` holds ones that failed. The bound must therefore suit the
  // background: 0 for a light one, 1 for a dark one. Hue and saturation stay as they are.
  float good = bound;
  float bad = color.l;
  for (int i = 0; i < kSearchSteps; ++i) {
    const float mid = (good + bad) / 2;
    ui::Hsla probe = color;
    probe.l = mid;
    if (contrast_ratio(probe, background) >= kMinContrast) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  color.l = good;
  return color;
}

// Bytes of the form 10xxxxxx continue a UTF-8 character: in a two-byte "é", offsets 0 and 2 are
// boundaries and 1 is not. The end of the text counts as one, anything beyond it does not.
bool is_boundary(std::string_view text, std::uint64_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U;
}

// The first `count` characters (code points) of `text`.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_boundary(text, i)) {
      // Cuts where the next character starts, so a multi-byte character is never split.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

bool has_style(const rec::SpanStyle& s) {
  return s.bold || s.italic || s.underline || s.strike || s.code || s.color.has_value();
}

// An empty list becomes a null pointer, so readers of these fields have to test for it.
template <class T>
std::shared_ptr<const std::vector<T>> shared_or_null(std::vector<T> items) {
  if (items.empty()) return nullptr;
  return std::make_shared<const std::vector<T>>(std::move(items));
}

view::prepared::Text plain_paragraph(std::string text) {
  return layout_text_block(std::move(text), {}, rec::role::Paragraph{});
}

view::prepared::Code code_block(const rec::block::Code& block) {
  view::prepared::Code c;
  if (block.language) c.label = *block.language;
  std::string text;
  std::vector<PreparedRun> dark;
  for (const rec::CodeRun& r : block.runs) {
    PreparedRun run;
    run.start = text.size();
    text += r.text;
    run.end = text.size();
    // Only the first three foreground values are used; the fourth is dropped.
    run.color = ui::rgb(r.foreground[0], r.foreground[1], r.foreground[2]);
    if (r.bold) run.weight = 700;
    if (r.italic) run.italic = true;
    dark.push_back(run);
  }
  // One closing line feed (with the carriage returns before it) is not part of the code.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    while (!text.empty() && text.back() == '\r') text.pop_back();
  }
  // The offsets were taken before the line ending was cut. With runs "a" and "\n" the text is now
  // one byte long: the first stays 0..1, the second shrinks to 1..1 and is erased, as are runs
  // that were empty from the start.
  for (PreparedRun& run : dark) run.end = std::min<std::uint64_t>(run.end, text.size());
  std::erase_if(dark, [](const PreparedRun& r) { return r.start >= r.end; });
  // Its colours are chosen for a dark surface: the light theme turns their lightness over.
  const ui::Hsla surface = ui::rgba_u32(kLightCodeSurface);
  std::vector<PreparedRun> light = dark;
  for (PreparedRun& run : light) {
    ui::Hsla colour = *run.color;
    // A lightness of 0.9 becomes 0.1. Colours still too pale for the light surface are then
    // darkened toward black, the bound 0.
    colour.l = 1 - colour.l;
    run.color = with_contrast(colour, surface, 0);
  }
  c.code = std::make_shared<const std::string>(std::move(text));
  // The pair comes back in argument order, light first. Without runs both pointers stay as they
  // were.
  if (!dark.empty()) std::tie(c.light, c.dark) = share_glyph_runs(std::move(light), std::move(dark));
  return c;
}

// Break blocks are kept only when none follows another directly, there are at most 513 and
// their counts sum to at most 262,144.
bool breaks_acceptable(const std::vector<rec::Block>& blocks) {
  std::uint64_t sum = 0;
  std::size_t seen = 0;
  bool previous_break = false;
  for (const rec::Block& block : blocks) {
    const auto* b = std::get_if<rec::block::Break>(&block);
    if (b == nullptr) {
      previous_break = false;
      continue;
    }
    // A single breach refuses all the breaks of the document, not just the one that caused it.
    if (previous_break || seen >= kMaxBreakBlocks) return false;
    ++seen;
    // Stops at the largest value instead of wrapping round to a small sum that would pass the
    // limit.
    sum = b->count > std::numeric_limits<std::uint64_t>::max() - sum
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + b->count;
    if (sum > kMaxBreakLines) return false;
    previous_break = true;
  }
  return true;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

// The order of the two colours does not matter. Equal ones give 1, black on white gives 1.05 /
// 0.05 = 21.
float contrast_ratio(ui::Hsla a, ui::Hsla b) {
  const float la = luminance(a);
  const float lb = luminance(b);
  return (std::max(la, lb) + 0.05F) / (std::min(la, lb) + 0.05F);
}

ui::Hsla ensure_contrast(ui::Hsla color, std::uint32_t dark_background,
                         std::uint32_t light_background, bool light) {
  const ui::Hsla background = ui::rgba_u32(light ? light_background : dark_background);
  // The dark theme lightens a colour toward white and the light theme darkens it toward black,
  // away from the background in each case.
  return with_contrast(color, background, light ? 0.0F : 1.0F);
}

// Leaves start and end to the caller. The link colour wins over the span's own and skips the
// contrast search. Styles that are off stay unset rather than false, a difference same_run sees.
PreparedRun span_highlight(const rec::SpanStyle& style, bool link, bool light) {
  PreparedRun run;
  if (link) {
    run.color = link_colour(light);
  } else if (style.color) {
    const auto& c = *style.color;
    run.color = ensure_contrast(ui::rgb(c[0], c[1], c[2]), kDarkPage, kLightPage, light);
  }
  if (style.bold) run.weight = 700;
  if (style.italic) run.italic = true;
  if (style.code) run.background = inline_code_background(light);
  if (style.underline) run.underline = view::RunUnderline{};
  if (style.strike) run.strikethrough = view::RunStrikethrough{};
  return run;
}

// Walks the spans once, with `cursor` at the end of the last one handled, so the runs come out in
// order and never overlap. Styled spans 0..4 and 2..6 give runs 0..4 and 4..6; a span lying wholly
// before the cursor is skipped.
view::prepared::Text layout_text_block(std::string text, const std::vector<rec::Span>& spans,
                                       const rec::Role& role) {
  view::prepared::Text t;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, rec::role::Heading>) {
          t.role = view::TextRole::Heading;
          t.depth = std::clamp<std::uint8_t>(r.depth, 1, 3);
        } else if constexpr (std::is_same_v<R, rec::role::Item>) {
          t.role = view::TextRole::Item;
          t.depth = std::clamp<std::uint8_t>(r.depth, 1, 4);
          t.label = first_characters(r.marker, kMarkerCharacters);
        } else if constexpr (std::is_same_v<R, rec::role::Quote>) {
          t.role = view::TextRole::Quote;
        } else if constexpr (std::is_same_v<R, rec::role::Rule>) {
          t.role = view::TextRole::Rule;
        }
      },
      role);
  // Cleared before the loop, so every span's end becomes 0 and a rule gets no runs, links or
  // formulas.
  if (t.role == view::TextRole::Rule) text.clear();
  std::vector<PreparedRun> dark;
  std::vector<PreparedRun> light;
  std::vector<view::TextLink> links;
  std::vector<view::ByteRange> code;
  std::vector<view::InlineFormula> formulas;
  std::uint64_t cursor = 0;
  for (const rec::Span& span : spans) {
    const std::uint64_t start = std::max(span.start, cursor);
    const std::uint64_t end = std::min<std::uint64_t>(span.end, text.size());
    // A span that would cut a UTF-8 character is dropped whole and leaves the cursor where it was.
    if (end <= start || !is_boundary(text, start) || !is_boundary(text, end)) continue;
    // Math comes before style and link: a span with a formula gets neither a run nor a link.
    if (span.math) {
      // A formula shortened by the cursor or the text's end, or too long, stays plain text.
      if (span.end >= span.start && end - start == span.end - span.start &&
          span.math->size() <= kMaxFormulaBytes) {
        formulas.push_back({{start, end}, *span.math});
      }
      // Moves on even when the formula was refused, so no later span can style that stretch.
      cursor = end;
      continue;
    }
    // A link without an accepted scheme is ignored, but the span's own style still counts.
    const bool link = span.link && core::text::has_link_scheme(*span.link);
    if (!has_style(span.style) && !link) {
      cursor = end;
      continue;
    }
    // Both lists grow together, so the two themes have runs with the same offsets that can differ
    // only in colours.
    PreparedRun d = span_highlight(span.style, link, false);
    PreparedRun l = span_highlight(span.style, link, true);
    d.start = l.start = start;
    d.end = l.end = end;
    dark.push_back(std::move(d));
    light.push_back(std::move(l));
    if (span.style.code) code.push_back({start, end});
    if (link) links.push_back({{start, end}, *span.link});
    cursor = end;
  }
  t.text = std::make_shared<const std::string>(std::move(text));
  if (!dark.empty()) std::tie(t.light, t.dark) = share_glyph_runs(std::move(light), std::move(dark));
  t.links = shared_or_null(std::move(links));
  t.code_ranges = shared_or_null(std::move(code));
  t.formulas = shared_or_null(std::move(formulas));
  return t;
}

// Takes the document by value because it moves strings out of the blocks. Each block gives one
// prepared block, except for breaks that are dropped.
std::shared_ptr<const view::PreparedDocument> layout_document(rec::Document document) {
  auto out = std::make_shared<view::PreparedDocument>();
  // Settled before the loop, because a breach late in the document also removes the breaks before
  // it.
  const bool keep_breaks = breaks_acceptable(document.blocks);
  out->blocks.reserve(document.blocks.size());
  for (rec::Block& block : document.blocks) {
    std::visit(
        [&](auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, rec::block::Text>) {
            out->blocks.emplace_back(layout_text_block(std::move(b.text), b.spans, b.role));
          } else if constexpr (std::is_same_v<B, rec::block::Code>) {
            out->blocks.emplace_back(code_block(b));
          } else if constexpr (std::is_same_v<B, rec::block::Image>) {
            auto picture = decode_rgba_image(b.width, b.height, b.rgba);
            if (!picture) {
              out->blocks.emplace_back(plain_paragraph("[image]"));
              // Leaves only the visitor; the loop goes on with the next block.
              return;
            }
            view::prepared::Image image;
            image.picture = std::move(picture);
            image.width = b.width;
            image.height = b.height;
            if (b.source) image.source = std::make_shared<const std::string>(std::move(*b.source));
            out->blocks.emplace_back(std::move(image));
          } else if constexpr (std::is_same_v<B, rec::block::Math>) {
            // An overlong or blank formula is shown as its source text instead.
            if (b.tex.size() <= kMaxFormulaBytes && !blank(b.tex)) {
              out->blocks.emplace_back(view::prepared::Math{std::move(b.source), std::move(b.tex)});
            } else {
              out->blocks.emplace_back(plain_paragraph(std::move(b.source)));
            }
          } else if (keep_breaks) {
            out->blocks.emplace_back(view::prepared::Break{b.count});
          }
        },
        block);
  }
  return out;
}

}  // namespace marvek::desktop::document
