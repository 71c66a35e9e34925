#pragma once

// The Markdown scan: a message's structure as byte positions in the text as typed, and the
// ranges of markup bytes that are not shown. The text is parsed on same-length shadow copies in
// which code, addresses, HTML, refused dollars and quote markers that are not quotes are masked,
// so every position found there is a position in the message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/markdown/parser.hpp"
#include "content/markup/container.hpp"
#include "content/markup/links.hpp"

namespace marvek::content::markdown {

struct StructureEvent {
  enum class Kind : std::uint8_t { Open, Close, Rule, LinkPending };
  Kind kind = Kind::Close;
  markup::Container container;  // Open only
  friend bool operator==(const StructureEvent&, const StructureEvent&) = default;
};

struct PositionedEvent {
  std::size_t position = 0;
  StructureEvent event;
  friend bool operator==(const PositionedEvent&, const PositionedEvent&) = default;
};

struct CodeSegment {
  std::optional<std::string> language;
  std::string code;
  ByteRange source;
  std::vector<ByteRange> content;
};

struct MathSegment {
  std::string source;  // the fenced block as written, without indentation and final line breaks
  std::string tex;
  std::vector<ByteRange> ranges;  // the block's one source range
};

using Segment = std::variant<CodeSegment, MathSegment>;

struct MathRange {
  std::size_t start = 0;  // the dollars included
  std::size_t end = 0;
  bool display = false;
  friend bool operator==(const MathRange&, const MathRange&) = default;
};

// A tag cut out of the text: where it stood and its text.
struct EmbeddedTag {
  std::size_t position = 0;
  std::string text;
};

struct MarkdownScan {
  std::vector<ByteRange> elided;  // sorted by start; may overlap or touch
  std::vector<PositionedEvent> events;
  std::vector<Segment> segments;
  std::vector<MathRange> math;
};

inline constexpr std::size_t kMathContentLimit = 4096;

// Never fails: a message it cannot make sense of yields fewer events.
MarkdownScan scan(std::string_view source, std::span<const EmbeddedTag> tags);

// The text with every run of ">" that opens no quote (glued to what follows) written as "%".
std::string prescan_quotes(std::string_view text);

struct ShadowText {
  std::string shadow;
  std::vector<markup::BareLink> bare_links;
  std::string prescanned;
  // The structure events that the constructs of this parse would make: a close guess at what
  // the translation makes, to reserve for.
  std::size_t structure_events = 0;
};
ShadowText shadow_text(std::string_view source);

// The accepted math of the shadow text; the delimiter positions of refused candidates go to
// `rejected` when it is given.
std::vector<MathRange> find_math(std::string_view shadow, std::string_view prescanned,
                                 std::span<const EmbeddedTag> tags,
                                 std::vector<std::size_t>* rejected);

std::optional<MathRange> accept_math(std::string_view prescanned, ByteRange range,
                                     std::string_view content, bool display);

}  // namespace marvek::content::markdown
