/*
 * Checks decoded preview messages and rendered documents against fixed bounds, and answers yes or
 * no without saying which bound was broken. The preview checks dispatch on the variant's
 * alternative after testing its format number, then lean on shared helpers for labels, card sizes
 * and Base64 text. The document checks take a reply by value, so that a passing one can be moved
 * out to the caller. collect_rendered runs them over a whole batch and turns a failure into an
 * empty entry. No state is kept between calls.
 */
#include "ipc/host.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "ipc/base64.hpp"

namespace marvek::ipc::host {
namespace {

using namespace records;

// Calls `visit` with each scalar value of valid UTF-8 text until it returns false; returns false
// when it did.
template <class F>
bool each_char(std::string_view text, F visit) {
  // Reads continuation bytes without testing for the end, so callers must run is_valid_utf8 first;
  // a cut-off sequence would be read past the text.
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = *p;
    int extra = 0;
    // Tested from the largest lead byte down, since 0xF0 would also satisfy the lower comparisons.
    if (c >= 0xF0) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    }
    ++p;
    // Each continuation byte adds six bits: E2 80 8E starts as 0x2, becomes 0x80, then 0x200E.
    for (int i = 0; i < extra; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (!visit(c)) return false;
  }
  return true;
}

// Control characters, the bidirectional embeddings, overrides and isolates, the left-to-right
// and right-to-left marks and the two non-characters: never in a label or an image address.
// The Arabic letter mark is ordinary in Arabic text, and the card's text cleaning keeps it.
bool is_forbidden(char32_t c) {
  return unicode::is_control(c) || unicode::is_bidi_formatting(c) || c == 0x200E ||
         c == 0x200F || c == 0xFFFE || c == 0xFFFF;
}

// White space other than the space (the C0 ones are already forbidden).
bool is_other_space(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

bool card_size_ok(std::uint32_t width, std::uint32_t height) {
  return in_range(width, 1, limits::kCardWidth) && in_range(height, 1, limits::kCardHeight);
}

// Canonical Base64 of 1 to 32,768 bytes.
bool card_image_text_ok(std::string_view text) {
  // Refusing by length first bounds what the decoder has to handle. The decoded size is still
  // tested, because an empty text gets past this line.
  if (text.size() > base64::encoded_length(limits::kCardImage)) return false;
  const auto bytes = base64::decode(text);
  return bytes && in_range(bytes->size(), 1, limits::kCardImage);
}

bool pixels_ok(const preview_outcome::Pixels& pixels) {
  if (!card_size_ok(pixels.width, pixels.height)) return false;
  // Widened before multiplying, so the product is formed in 64 bits. The largest card, 640 by 360,
  // gives 230,400 and just passes.
  const std::uint64_t count = std::uint64_t{pixels.width} * pixels.height;
  if (count > limits::kCardPixels) return false;
  const std::size_t bytes = static_cast<std::size_t>(count) * 4;
  if (pixels.rgba.size() != base64::encoded_length(bytes)) return false;
  // The text length alone does not fix the byte count: a 2 by 1 image needs 8 bytes, which take 12
  // characters, but so do 9 bytes.
  const auto decoded = base64::decode(pixels.rgba);
  return decoded && decoded->size() == bytes;
}

}  // namespace

// The limit counts bytes, not characters, and an empty label is accepted; callers that need some
// text must test for it themselves.
bool is_plain_label(std::string_view text, std::size_t limit) {
  if (text.size() > limit) return false;
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  if (!is_valid_utf8(text)) return false;
  // Starts as a value that is not a space, so the first character never counts as the second of a
  // pair.
  char32_t previous = 0;
  return each_char(text, [&](char32_t c) {
    if (is_forbidden(c) || is_other_space(c) || (c == ' ' && previous == ' ')) return false;
    previous = c;
    return true;
  });
}

bool check_preview_summary(const Summary& summary) {
  if (!is_plain_label(summary.title, limits::kLabel)) return false;
  if (!is_plain_label(summary.description, limits::kDescription)) return false;
  if (!is_plain_label(summary.image_alt, limits::kLabel)) return false;
  if (!summary.image) {
    // Alternative text is allowed only along with an image.
    if (!summary.image_alt.empty()) return false;
  } else {
    const std::string& address = *summary.image;
    if (!in_range(address.size(), 1, limits::kImageAddress)) return false;
    if (!is_valid_utf8(address)) return false;
    // Looser than a label: spaces and other white space that is not forbidden may appear in an
    // address.
    if (!each_char(address, [](char32_t c) { return !is_forbidden(c); })) return false;
  }
  // A summary with nothing to show is refused; one of title, description or image is enough.
  return !summary.title.empty() || !summary.description.empty() || summary.image.has_value();
}

bool check_preview_reply(const PreviewReply& reply) {
  return std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if (r.format != kPreviewFormat) return false;
        if constexpr (std::is_same_v<T, preview_outcome::Page>) {
          return check_preview_summary(r);
        } else if constexpr (std::is_same_v<T, preview_outcome::Thumbnail>) {
          return card_image_text_ok(r.image) && card_size_ok(r.width, r.height) &&
                 is_plain_label(r.alt, limits::kLabel);
        } else if constexpr (std::is_same_v<T, preview_outcome::Pixels>) {
          return pixels_ok(r);
        } else {
          // The remaining kinds have no bounds here beyond the format tested above.
          return true;
        }
      },
      reply);
}

bool check_preview_request(const PreviewRequest& request) {
  return std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if (r.format != kPreviewFormat) return false;
        if constexpr (std::is_same_v<T, preview_job::ParsePage>) {
          return r.body.size() <= limits::kPageText;
        } else if constexpr (std::is_same_v<T, preview_job::MakeThumbnail>) {
          return r.image.size() <= limits::kImageText && r.alt.size() <= limits::kLabel;
        } else {
          // Here the limit applies to the raw image bytes, not to Base64 text as in the branch
          // above.
          return in_range(r.image.bytes.size(), 1, limits::kCardImage) &&
                 card_size_ok(r.width, r.height) && is_plain_label(r.alt, limits::kLabel);
        }
      },
      request);
}

// An empty document passes, as does one that begins or ends with a break.
bool check_document(const Document& document) {
  std::size_t blocks = 0;
  std::size_t breaks = 0;
  std::uint64_t lines = 0;
  bool after_break = false;
  for (const Block& block : document.blocks) {
    const auto* line_break = std::get_if<block::Break>(&block);
    if (!line_break) {
      after_break = false;
      if (++blocks > limits::kDocumentBlocks) return false;
      continue;
    }
    if (after_break) return false;
    after_break = true;
    if (++breaks > limits::kDocumentBreaks) return false;
    // The sum is held one past the limit: counts of 200,000 and 100,000 leave 262,145, which the
    // final comparison refuses.
    lines = std::min<std::uint64_t>(lines + line_break->count, limits::kDocumentBreakLines + 1);
  }
  return lines <= limits::kDocumentBreakLines;
}

Result<Document, WorkerError> check_render_reply(ContentReply reply) {
  // Yields null for a reply of another kind, including a worker's error reply, so all of those end
  // as an invalid response.
  auto* document = std::get_if<Document>(&reply);
  if (!document || !check_document(*document)) return fail(WorkerError::invalid_response());
  return std::move(*document);
}

Result<content_reply::Converted, WorkerError> check_markup_reply(ContentReply reply) {
  auto* converted = std::get_if<content_reply::Converted>(&reply);
  if (!converted || !check_document(converted->document)) {
    return fail(WorkerError::invalid_response());
  }
  return std::move(*converted);
}

std::vector<std::optional<Rendered>> collect_rendered(std::vector<RequestResult> results,
                                                      std::span<const RenderInput> inputs) {
  std::vector<std::optional<Rendered>> out;
  out.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Results may be fewer than the inputs; the missing ones become empty entries, which keeps
    // output and input indexes aligned.
    if (i >= results.size() || !results[i]) {
      out.emplace_back();
      continue;
    }
    // The input decides which kind of reply is expected, so a reply of the other kind gives an
    // empty entry.
    if (inputs[i].markup) {
      auto converted = check_markup_reply(std::move(*results[i]));
      if (converted)
        out.push_back(Rendered{std::move(converted->markdown), std::move(converted->document)});
      else
        out.emplace_back();
    } else {
      auto document = check_render_reply(std::move(*results[i]));
      if (document)
        out.push_back(Rendered{inputs[i].text, std::move(*document)});
      else
        out.emplace_back();
    }
  }
  return out;
}

std::chrono::seconds budget_of(const ContentRequest& request) {
  return std::holds_alternative<content_request::FitImage>(request) ? kFitImageBudget
                                                                    : kRequestBudget;
}

}  // namespace marvek::ipc::host
