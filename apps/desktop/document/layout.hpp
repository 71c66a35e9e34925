#pragma once

// A rendered document in display form: the content worker's blocks with their spans resolved to
// style runs for both themes (coloured text kept readable on each theme's background, code
// blocks' dark-surface colours turned for the light one), their links, inline code ranges and
// formulas listed by byte range, and their pictures decoded. Nothing here fails: what cannot be
// shown degrades to plain text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/records/content.hpp"
#include "ui/color.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::document {

// The backgrounds coloured text is checked against (0xRRGGBBAA).
inline constexpr std::uint32_t kDarkPage = 0x1C212BFF;
inline constexpr std::uint32_t kLightPage = 0xFFFFFFFF;
// The light theme's code block surface, against which turned code colours are checked.
inline constexpr std::uint32_t kLightCodeSurface = 0xE6E8ECFF;
inline constexpr float kMinContrast = 4.5F;
inline constexpr std::size_t kMaxFormulaBytes = 4096;
inline constexpr std::size_t kMaxBreakBlocks = 513;
inline constexpr std::uint64_t kMaxBreakLines = 262'144;

// The contrast ratio of two colours (1 to 21); alpha plays no part.
float contrast_ratio(ui::Hsla a, ui::Hsla b);

// `color` unchanged when it reaches the minimum contrast against the theme's background, else
// with its lightness moved toward 0 (light) or 1 (dark) by bisection until it does.
ui::Hsla ensure_contrast(ui::Hsla color, std::uint32_t dark_background,
                         std::uint32_t light_background, bool light);

// The look of a span in one theme (offsets left 0): a link in the link colour, else its own
// colour made readable; bold, italic, the inline code background, underline, strike-through.
view::PreparedRun span_highlight(const ipc::records::SpanStyle& style, bool link, bool light);

// One text block: its role clamped (heading level 1..3, item depth 1..4, marker of 8
// characters, a rule without text), its spans as runs, links, code ranges and formulas.
view::prepared::Text layout_text_block(std::string text,
                                       const std::vector<ipc::records::Span>& spans,
                                       const ipc::records::Role& role);

// The whole document, one display block per block (its break blocks dropped together when they
// are abusive: two in a row, more than 513, or more than 262,144 lines in all).
std::shared_ptr<const view::PreparedDocument> layout_document(ipc::records::Document document);

}  // namespace marvek::desktop::document
