/*
 * Renders an error either as its plain message or in an escaped debug form, chosen by its kind.
 * Reports are built on the debug form, so control characters in a text can't break up the line.
 */
#include "media-worker/main/error.hpp"

#include <fmt/format.h>

namespace marvek::media_worker {

std::string MediaWorkerError::message() const {
  return kind_ == Kind::Text ? text_ : frame_->message();
}

std::string MediaWorkerError::debug() const {
  return kind_ == Kind::Text ? debug_quoted(text_) : frame_->debug();
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative `char` would pass the `< 0x20` test below and split UTF-8
    // sequences.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the second control block, in its UTF-8 form.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string failure_report(const MediaWorkerError& error) {
  return fmt::format("Error: {}\n", error.debug());
}

}  // namespace marvek::media_worker
