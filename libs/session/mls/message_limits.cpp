/*
 * Checks messages in order and stops at the first over the limits; the returned pointer refers
 * into the caller's list.
 */
#include "session/mls/message_limits.hpp"

#include "session/proto/message_limits.hpp"

namespace marvek::session::mls {

const proto::Message* first_oversized_item(std::span<const proto::Message> messages) noexcept {
  for (const proto::Message& m : messages) {
    if (!proto::message_within_limits(m)) return &m;
  }
  return nullptr;
}

}  // namespace marvek::session::mls
