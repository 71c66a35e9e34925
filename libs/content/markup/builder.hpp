#pragma once

// The document builder: turns a stream of tokens (structure events, text with inline math,
// embedded tags and ready blocks) into the blocks of a Document. It never fails; whatever does not
// fit the per-message limits is degraded to plain text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/document/document.hpp"
#include "content/markup/container.hpp"

namespace marvek::content::markup {

inline constexpr std::size_t kBlockLimit = 512;
inline constexpr std::size_t kSpanLimit = 2048;
inline constexpr std::size_t kLinkLimit = 128;
inline constexpr std::size_t kImageLimit = 8;
inline constexpr std::uint64_t kImageBudget = 655'360;  // bytes of RGBA over all images
inline constexpr std::size_t kStyleDepth = 16;
inline constexpr std::size_t kFormulaLimit = 32;
inline constexpr std::uint32_t kImageBoxWidth = 360;
inline constexpr std::uint32_t kImageBoxHeight = 270;

// A formula inside a Text token: the delimiters ("$" or "$$") are included.
struct InlineMath {
  std::size_t start = 0;
  std::size_t end = 0;
  bool display = false;
  friend bool operator==(const InlineMath&, const InlineMath&) = default;
};

namespace token {
struct Block {
  content::Block block;  // code or display math, placed unchanged
};
struct Text {
  std::string text;
  std::vector<InlineMath> math;  // sorted, not overlapping
};
struct Tag {
  std::string text;  // between the two U+FFFC
};
struct Open {
  Container container;
};
struct Close {};
struct Rule {};
}  // namespace token

using Token =
    std::variant<token::Block, token::Text, token::Tag, token::Open, token::Close, token::Rule>;

class Builder {
 public:
  // `math_budget`: how many formulas may still become math (32 minus the display formulas
  // rendered ahead of time).
  explicit Builder(std::size_t math_budget) : math_budget_(math_budget) {}

  void push(Token token);
  // Closes every open container, as a run of Close tokens would.
  void close_open();
  // Set once the block limit is reached; callers then feed only text and tags.
  bool stopped() const noexcept { return stopped_; }
  // The blocks; at least one.
  std::vector<Block> finish() &&;

 private:
  struct Style {
    enum class Kind : std::uint8_t { Bold, Italic, Underline, Strike, Code, Color, Link };
    Kind kind = Kind::Bold;
    std::optional<std::array<std::uint8_t, 3>> color;
    std::optional<std::string> link;
    bool from_markdown = false;  // a Link container, not a "link" tag
  };
  enum class Class : std::uint8_t { Text, Math, Image };
  enum class OpenedBy : std::uint8_t { Tag = 0, Markdown = 1, Default = 2 };

  void push_text(token::Text&& t);
  void open(const Container& c);
  void close();
  void tag(const std::string& text);
  void inline_image(const std::string& text);

  struct Effective {
    SpanStyle style;
    std::optional<std::string> link;
  };
  Effective effective() const;
  void flush_run();
  bool push_style(Style entry);
  void remove_style(Style::Kind kind, bool markdown_links_only = false);
  void commit();
  bool can_start(std::size_t n);
  bool set_role(Role r);
  void push_block(Block b);
  void place(Block b);
  void append_text(std::string_view s);
  void finish_text_block(bool new_block);
  void reset_role();
  bool heading_or_item() const;

  std::vector<Block> blocks_;
  std::size_t block_count_ = 0;
  std::size_t committed_ = 0;

  std::string text_;
  std::vector<Span> spans_;
  std::size_t span_start_ = 0;

  std::vector<Style> styles_;
  std::vector<Role> markers_;
  std::vector<std::pair<Container::Kind, bool>> containers_;
  Role role_ = role::Paragraph{};
  std::uint64_t pending_breaks_ = 0;
  std::size_t quote_depth_ = 0;

  std::size_t span_count_ = 0;
  std::size_t link_count_ = 0;
  std::size_t image_count_ = 0;
  std::uint64_t image_budget_ = kImageBudget;
  std::size_t math_budget_ = 0;

  bool stopped_ = false;
  Class last_class_ = Class::Text;
  bool keep_lines_ = false;
  bool opened_empty_ = false;
  OpenedBy opened_by_ = OpenedBy::Default;
};

// The depth of an "item" tag's D part: at most 255 in decimal (a leading '+' allowed when longer
// than one character); unreadable, empty or 0 gives 1, above 4 gives 4.
std::uint8_t item_depth(std::string_view d);

}  // namespace marvek::content::markup
