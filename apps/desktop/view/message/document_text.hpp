#pragma once

// The shaped text of a message block: its runs drawn line by line with their colours, weights,
// backgrounds and decorations, and the line geometry it leaves in its layout slot; the hit test
// over that geometry; and the selection's units (a word, a line) and the 4 px click rule.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/text_system.hpp"
#include "ui/ui.hpp"
#include "view/message/atomic_spans.hpp"
#include "view/message/message_text.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

// A press and its release are one click while they lie at most this far apart on each axis.
inline constexpr float kClickSlop = 4.0F;

struct TextHit {
  std::uint64_t offset = 0;                // the nearest character boundary
  std::optional<std::uint64_t> character;  // the start of the character under the point
};

// The boundary nearest to `point` in the text laid out in `slot`; a point above the first line
// or below the last takes that line. Nothing when the slot was not laid out.
std::optional<TextHit> hit_test(const LayoutSlot& slot, ui::TextSystem& text_system,
                                std::string_view text, ui::Point point);
// The same over a text laid out with units (`spans`): `text` is the laid-out text, and both
// offsets of the answer are source offsets.
std::optional<TextHit> hit_test(const LayoutSlot& slot, std::span<const AtomicSpan> spans,
                                ui::TextSystem& text_system, std::string_view text,
                                ui::Point point);

// Moves `offset` back onto a character boundary of `text`, at most its length.
std::uint64_t floor_boundary(std::string_view text, std::uint64_t offset);

// The unit chosen by `clicks` at `offset`: the offset alone (1), the word, space run or single
// other character (2), the line between line feeds without them (3 or more).
ByteRange selection_unit(std::string_view text, std::uint64_t offset, std::uint32_t clicks);

// Whether a release at `to` completes a click pressed at `from`.
bool within_click_slop(ui::Point from, ui::Point to);

// The element that draws a message text's runs and records its lines in the text's cell.
ui::AnyElement shaped_text_element(const MessageText& text);

}  // namespace marvek::desktop::view
