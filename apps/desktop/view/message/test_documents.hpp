/*
 * Builds prepared blocks from a few arguments, gathers them into one immutable shared document
 * with `document`, and makes timeline rows whose id and send time the test chooses.
 */
#pragma once

// Prepared documents for tests, built by hand.

#include <memory>
#include <string>
#include <vector>

#include "client/timeline/row.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view::testing {

inline SharedText shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The bullet label is set whatever the role, and the depth is 1 unless given.
inline PreparedBlock paragraph(std::string text, TextRole role = TextRole::Paragraph,
                               std::uint8_t depth = 1, std::vector<TextLink> links = {}) {
  prepared::Text t;
  t.role = role;
  t.depth = depth;
  t.label = "•";
  t.text = shared(std::move(text));
  // Without links the field keeps its default instead of pointing to an empty list.
  if (!links.empty()) t.links = std::make_shared<const std::vector<TextLink>>(std::move(links));
  return t;
}
inline PreparedBlock code(std::string text, std::string label = "code") {
  prepared::Code c;
  c.label = std::move(label);
  c.code = shared(std::move(text));
  return c;
}
inline PreparedBlock image(std::uint32_t w, std::uint32_t h) {
  prepared::Image i;
  i.width = w;
  i.height = h;
  return i;
}
// Both fields get the same string, so a test cannot tell from the output which one was read.
inline PreparedBlock formula(std::string source) { return prepared::Math{source, source}; }
inline PreparedBlock gap(std::uint32_t count) { return prepared::Break{count}; }

inline std::shared_ptr<const PreparedDocument> document(std::vector<PreparedBlock> blocks) {
  return std::make_shared<const PreparedDocument>(PreparedDocument{std::move(blocks)});
}

// The row's own text is "text" for each id, and its single part repeats it; distinct texts have to
// come from the document.
inline client::timeline::MessageRow message(std::uint64_t id, std::int64_t time,
                                            std::string author = "ada") {
  client::timeline::MessageRow row;
  row.local_id = id;
  row.timestamp = time;
  row.author = std::move(author);
  row.text = "text";
  row.parts.push_back({client::timeline::ContentPart::Kind::Text, "text", 0});
  return row;
}

}  // namespace marvek::desktop::view::testing
