#pragma once

// The texts of a link-preview card, read from the head of a fetched page: the title, the
// description and one image with its alternative text. Only the tokenizer runs, never a tree
// builder, and reading stops at the end of the head or at the first exhausted counter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "content/html/tokenizer.hpp"
#include "content/markdown/highlight.hpp"
#include "ipc/records/content.hpp"

namespace marvek::content::preview {

using ipc::records::PreviewCharset;

inline constexpr std::size_t kPageBodyLimit = 10'485'760;
inline constexpr std::size_t kPagePiece = 4096;
inline constexpr std::uint32_t kTokenLimit = 4096;
inline constexpr std::uint32_t kMetaLimit = 256;
inline constexpr std::size_t kValueLimit = 4096;
inline constexpr std::size_t kTitleLimit = 512;
inline constexpr std::size_t kDescriptionLimit = 2048;
inline constexpr std::size_t kImageUrlLimit = 2048;

// Failure kinds.
inline constexpr std::uint8_t kNothingToShow = 0;
inline constexpr std::uint8_t kUnsupportedCharset = 1;
inline constexpr std::uint8_t kBodyTooLarge = 2;

// What the head offered; a slot, once set, keeps its first value.
struct PageFields {
  std::optional<std::string> og_title;
  std::optional<std::string> og_description;
  std::optional<std::string> image;
  std::optional<std::string> image_alt;
  std::optional<std::string> last_image;
  std::optional<std::string> title_tag;
  std::optional<std::string> description;
  bool image_chosen = false;
  std::uint8_t charset_status = 2;  // 0 another charset, 1 UTF-8 or UTF-16, 2 none named yet
};

struct PagePreview {
  std::string title;
  std::string description;
  std::string image_alt;
  std::optional<std::string> image;  // as the page wrote it, cleaned, not resolved
  friend bool operator==(const PagePreview&, const PagePreview&) = default;
};

// The attributes of a meta tag that the page reader reads, in the order of `read_meta`'s slots.
inline constexpr std::array<std::string_view, 5> kMetaAttributes = {"name", "content", "charset",
                                                                    "property", "http-equiv"};

class PageSink : public html::TokenSink {
 public:
  PageSink() : html::TokenSink(true) {}
  html::Switch process_token(const html::Token& token) override;
  html::Switch process_tag(const html::TagView& tag) override;
  // Only the names `read_meta` reads.
  bool keeps_attribute(std::string_view name) const override;

  PageFields fields;
  std::optional<std::string> title_text;  // while a title element is open
  bool title_full = false;                // the collected title was cut; the rest is dropped
  std::uint32_t tokens = 0;
  std::uint32_t metas = 0;
  std::uint32_t template_depth = 0;
  bool done = false;
};

// `cell` is the highlighting data of the renderer that checks the texts.
Result<PagePreview, std::uint8_t> parse_page(markdown::HighlightCell& cell, ByteView body,
                                             PreviewCharset charset);

void read_meta(PageFields& fields, const html::Token& meta);
void read_meta(PageFields& fields, std::span<const html::AttributeView> attributes);
std::string card_text(markdown::HighlightCell& cell, const std::optional<std::string>& text,
                      std::size_t limit);
std::optional<std::string> clean_url(std::string_view text);
// False when the label cannot render to a link or fail to render: `card_text` then keeps it as it
// is.
bool may_hold_link(std::string_view label);
bool is_unicode_label(std::string_view label);

}  // namespace marvek::content::preview
