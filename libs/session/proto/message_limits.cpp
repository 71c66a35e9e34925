/*
 * Decides whether a chat message's payload fits its format and whether its author fields have
 * allowed lengths.
 */
#include "session/proto/message_limits.hpp"

namespace marvek::session::proto {

bool message_within_limits(const Message& m) noexcept {
  if (m.format == 3 || m.format == 4) {
    if (!m.content.empty() || m.mls.size() > kMaxMlsBytes || m.archive.size() > kMaxArchiveBytes) {
      return false;
    }
  } else {
    // Every format other than 2, 3 and 4, unknown ones included, gets the plain cap.
    const std::size_t cap = m.format == 2 ? kMaxRichContent : kMaxPlainContent;
    if (!m.mls.empty() || !m.archive.empty() || m.content.size() > cap) return false;
  }
  if (m.author) {
    if (m.author->name.size() > kMaxAuthorName) return false;
    if (!m.author->account.empty() && m.author->account.size() != 16) return false;
  }
  return true;
}

}  // namespace marvek::session::proto
