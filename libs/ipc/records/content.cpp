/*
 * Decodes a document's block list, checking its length and charging its memory before reserving
 * space, and builds the one-paragraph document for plain text.
 */
#include "ipc/records/content.hpp"

namespace marvek::ipc::records {

namespace detail {

framing::Status decode_document(framing::Decoder& d, Document& document) {
  std::size_t n = 0;
  if (auto s = d.get_length(n); !s) return s;
  if (n > kMaxDocumentBlocks + kMaxDocumentBreaks) return fail(framing::CodecFailure::Custom);
  if (auto s = d.charge_list(n, sizeof(Block)); !s) return s;
  document.blocks.clear();
  document.blocks.reserve(n);
  // A failure midway leaves the blocks read so far in `document`, so callers must not use it then.
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = framing::decode(d, document.blocks.emplace_back()); !s) return s;
  }
  return {};
}

}  // namespace detail

Document plain_text_document(std::string text) {
  Document document;
  document.blocks.emplace_back(block::Text{std::move(text), {}, role::Paragraph{}});
  return document;
}

}  // namespace marvek::ipc::records
