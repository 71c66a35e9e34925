#pragma once

// The element rules of the voice-server markup conversion: what each HTML element of a message
// writes into the tagged Markdown when it is entered, and what has to follow when it ends.

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/html/tokenizer.hpp"

namespace marvek::content::markup {

inline constexpr std::size_t kMarkupLinkLimit = 128;
inline constexpr std::uint32_t kListStartCap = 1'000'000;
inline constexpr std::size_t kStyleLimit = 512;
inline constexpr std::uint32_t kBoldWeight = 600;
inline constexpr std::string_view kCellSeparator = " \xe2\x94\x82 ";  // " │ "
inline constexpr std::string_view kImagePlaceholder = "[image]";
inline constexpr std::string_view kTagDelimiter = "\xef\xbf\xbc";  // U+FFFC

struct ListEntry {
  bool ordered = false;
  std::uint32_t counter = 0;
};

// The state of one conversion on the tree path.
struct MarkupBuilder {
  std::string text;
  std::vector<ListEntry> lists;
  std::vector<std::uint64_t> rows;
  std::uint64_t links = 0;
  std::uint64_t pre_depth = 0;
  bool at_line_start = true;

  void push_text(std::string_view piece);  // U+FFFC dropped
  void push_chars(std::string_view chars, char last);
  void push_tag(std::string_view tag);
  void break_line();
};

// What happens when an element ends.
struct ElementExit {
  std::vector<std::string> closings;  // in the order their opening tags were written
  std::optional<std::string> suffix;
  bool newline_after = false;
  bool leave_list = false;
  bool leave_row = false;
  std::uint64_t leave_pre = 0;
};

using Attributes = std::vector<html::Attribute>;

// `node` is read only by the "pre" rule.
ElementExit enter_element(MarkupBuilder& builder, std::string_view name,
                          const Attributes& attributes, const GumboNode* node);

const std::string* attribute(const Attributes& attributes, std::string_view name);
std::optional<std::uint32_t> parse_list_start(std::string_view text);
// The longest run of backticks over the node's text descendants taken together.
std::size_t longest_backtick_run(const GumboNode* node);
std::string backtick_fence(std::size_t n);

}  // namespace marvek::content::markup
