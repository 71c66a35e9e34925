#pragma once

// Turns the main parse's events into structure events, hidden markup ranges, container records
// and code or math segments. It writes no text: the renderer shows the source bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/markdown/parser.hpp"
#include "content/markdown/scan.hpp"

namespace marvek::content::markdown {

inline constexpr std::size_t kLinkBudget = 128;
inline constexpr std::size_t kBlockBudget = 512;
inline constexpr std::size_t kMathBlockBudget = 32;
inline constexpr std::uint64_t kListStartLimit = 1000000;
inline constexpr std::size_t kLanguageLimit = 64;

struct ContainerRecord {
  enum class Kind : std::uint8_t { Quote, Item };
  std::size_t start = 0;
  std::size_t end = 0;
  Kind kind = Kind::Quote;
  std::size_t content_indent = 0;  // columns, items only
};

struct TranslatorState {
  // Read-only inputs.
  std::string_view source;
  std::string_view prescanned;
  std::vector<std::size_t> line_feeds;
  std::span<const EmbeddedTag> tags;
  std::vector<std::size_t> link_tags;
  std::vector<markup::BareLink> bare_links;

  // Built.
  std::vector<ByteRange> elided;
  std::vector<PositionedEvent> events;
  std::vector<Segment> segments;
  std::vector<ContainerRecord> containers;

  enum class Opened : std::uint8_t {
    Nothing,
    Heading,
    Quote,
    CodeBlock,
    List,
    Item,
    Styled,  // emphasis, strong, strikethrough: Close at `close`
    InlineLink,
    Autolink,
    Image,
  };
  struct Construct {
    Opened what = Opened::Nothing;
    std::size_t close = 0;
    std::size_t link_start = 0;
    std::size_t pending_index = 0;
  };
  std::vector<Construct> stack;
  struct OpenList {
    bool ordered = false;
    std::uint64_t next = 1;
  };
  std::vector<OpenList> lists;

  struct CodeBlock {
    std::optional<std::string> language;
    bool fenced = false;
    std::size_t start = 0;
    std::vector<ByteRange> content;
  };
  std::optional<CodeBlock> code;

  struct PendingMarker {
    std::size_t item_start = 0;
    std::size_t line_end = 0;
    std::size_t item_end = 0;
    bool ordered = false;
  };
  std::optional<PendingMarker> pending_marker;

  bool heading_armed = false;
  std::size_t heading_start = 0;
  std::optional<std::size_t> heading_first_content;
  std::size_t heading_content_end = 0;

  std::size_t image_depth = 0;
  std::size_t last_text_end = 0;
  std::size_t last_event_end = 0;
  std::size_t accepted_links = 0;
  std::size_t math_blocks = 0;
  std::size_t block_count = 0;
  std::optional<std::size_t> last_segment_end;
};

void translate_event(TranslatorState& state, const Event& event);

std::optional<std::string> accept_link(TranslatorState& state, std::string_view target,
                                       std::size_t position);
void hide(TranslatorState& state, std::size_t start, std::size_t end);
void push_event(TranslatorState& state, std::size_t position, StructureEvent event);
void push_segment(TranslatorState& state, Segment segment);
bool tag_inside(std::span<const EmbeddedTag> tags, std::size_t start, std::size_t end);

// The next line feed at or after `pos` (one back over a carriage return before it), or the end.
std::size_t line_end(const TranslatorState& state, std::size_t pos);

}  // namespace marvek::content::markdown
