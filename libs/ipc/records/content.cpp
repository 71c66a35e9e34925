#include "ipc/records/content.hpp"

namespace marvek::ipc::records {

Document plain_text_document(std::string text) {
  Document document;
  document.blocks.emplace_back(block::Text{std::move(text), {}, role::Paragraph{}});
  return document;
}

}  // namespace marvek::ipc::records
