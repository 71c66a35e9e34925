/*
 * Turns a list of document blocks into JSON by appending to one string in a single forward pass,
 * without building a tree first. write_document_json opens the outer array and hands each block to
 * write_block, which calls write_span and write_role for text blocks. They all share one Writer,
 * which escapes strings and puts the comma before a key. Brackets, braces and the commas between
 * array elements are written by hand through raw, so each function has to close what it opens and
 * mark the first key of each object.
 */
#include "document/document_json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <variant>

namespace marvek::render {

namespace {

namespace records = ipc::records;
namespace block = records::block;
namespace role = records::role;

// Keeps the output and nothing about nesting: an unclosed brace, or a later key marked as first,
// gives broken JSON without any error.
class Writer {
 public:
  Writer() { out_.reserve(128); }

  // Appends without escaping, so it suits punctuation and literals; text taken from a document has
  // to go through string().
  void raw(std::string_view s) { out_.append(s); }

  // Escaped as RFC 8259 requires and no further.
  void string(std::string_view s) {
    out_.push_back('"');
    for (const char c : s) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
  }

  void number(std::uint64_t n) { fmt::format_to(std::back_inserter(out_), "{}", n); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }

  // `"name":`, after a comma unless it is the object's first key.
  void key(std::string_view name, bool first = false) {
    if (!first) out_.push_back(',');
    string(name);
    out_.push_back(':');
  }

  // Moves the buffer out, hence callable on an rvalue only: the caller has to write std::move(w)
  // and is done with the writer.
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

bool styled(const records::SpanStyle& s) {
  return s.bold || s.italic || s.underline || s.strike || s.code || s.color.has_value();
}

// A style object carries all six of its keys, false flags included, with color as null when unset.
// A span with no flag and no colour has no style object at all, so a link-only span is just its
// offsets and the link.
void write_span(Writer& w, const records::Span& span) {
  w.raw("{");
  w.key("start", true);
  w.number(span.start);
  w.key("end");
  w.number(span.end);
  if (styled(span.style)) {
    const auto& s = span.style;
    w.key("style");
    w.raw("{");
    w.key("bold", true);
    w.boolean(s.bold);
    w.key("italic");
    w.boolean(s.italic);
    w.key("underline");
    w.boolean(s.underline);
    w.key("strike");
    w.boolean(s.strike);
    w.key("code");
    w.boolean(s.code);
    w.key("color");
    if (s.color) {
      w.raw("[");
      for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) w.raw(",");
        w.number((*s.color)[i]);
      }
      w.raw("]");
    } else {
      w.raw("null");
    }
    w.raw("}");
  }
  if (span.link) {
    w.key("link");
    w.string(*span.link);
  }
  if (span.math) {
    w.key("math");
    w.string(*span.math);
  }
  w.raw("}");
}

// Quote and rule become bare strings, heading and item one-key objects: a heading of depth 2 gives
// {"heading":2}. A paragraph matches no branch and writes nothing, which would leave a key without
// a value, so write_block must skip the role key for it.
void write_role(Writer& w, const records::Role& r) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, role::Quote>) {
          w.string("quote");
        } else if constexpr (std::is_same_v<T, role::Rule>) {
          w.string("rule");
        } else if constexpr (std::is_same_v<T, role::Heading>) {
          w.raw("{");
          w.key("heading", true);
          w.number(v.depth);
          w.raw("}");
        } else if constexpr (std::is_same_v<T, role::Item>) {
          w.raw("{");
          w.key("item", true);
          w.raw("{");
          w.key("depth", true);
          w.number(v.depth);
          w.key("marker");
          w.string(v.marker);
          w.raw("}}");
        }
      },
      r);
}

// The kind comes first, then the keys of that kind in a fixed order. Empty spans, the paragraph
// role and a missing image source are left out, while a code block's language and runs are written
// even when there is nothing in them, as null and [].
void write_block(Writer& w, const records::Block& b) {
  w.raw("{");
  w.key("kind", true);
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, block::Text>) {
          w.string("text");
          w.key("text");
          w.string(v.text);
          if (!v.spans.empty()) {
            w.key("spans");
            w.raw("[");
            for (std::size_t i = 0; i < v.spans.size(); ++i) {
              if (i > 0) w.raw(",");
              write_span(w, v.spans[i]);
            }
            w.raw("]");
          }
          if (!std::holds_alternative<role::Paragraph>(v.role)) {
            w.key("role");
            write_role(w, v.role);
          }
        } else if constexpr (std::is_same_v<T, block::Code>) {
          w.string("code");
          w.key("language");
          if (v.language) {
            w.string(*v.language);
          } else {
            w.raw("null");
          }
          w.key("runs");
          w.raw("[");
          for (std::size_t i = 0; i < v.runs.size(); ++i) {
            const auto& run = v.runs[i];
            if (i > 0) w.raw(",");
            w.raw("{");
            w.key("text", true);
            w.string(run.text);
            w.key("foreground");
            w.raw("[");
            for (std::size_t c = 0; c < 4; ++c) {
              if (c > 0) w.raw(",");
              w.number(run.foreground[c]);
            }
            w.raw("]");
            w.key("bold");
            w.boolean(run.bold);
            w.key("italic");
            w.boolean(run.italic);
            w.raw("}");
          }
          w.raw("]");
        } else if constexpr (std::is_same_v<T, block::Image>) {
          w.string("image");
          w.key("width");
          w.number(v.width);
          w.key("height");
          w.number(v.height);
          w.key("rgba");
          // The pixels are already held as text, so they are written as a string, neither decoded
          // nor compared with the width and height.
          w.string(v.rgba);
          if (v.source) {
            w.key("source");
            w.string(*v.source);
          }
        } else if constexpr (std::is_same_v<T, block::Math>) {
          w.string("math");
          w.key("source");
          w.string(v.source);
          w.key("tex");
          w.string(v.tex);
        } else {
          // Takes whatever kind is not named above. A new kind without a count member fails to
          // compile here, but one that has it would be written as a break.
          w.string("break");
          w.key("count");
          w.number(v.count);
        }
      },
      b);
  w.raw("}");
}

}  // namespace

std::string write_document_json(const std::vector<records::Block>& blocks) {
  Writer w;
  w.raw("{\"blocks\":[");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) w.raw(",");
    write_block(w, blocks[i]);
  }
  w.raw("]}");
  return std::move(w).take();
}

}  // namespace marvek::render
