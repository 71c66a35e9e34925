#pragma once

// The message size rule applied to a list of messages (a history page).

#include <span>

#include "session/proto/extension_messages.hpp"

namespace marvek::session::mls {

// The first message that breaks the rule, or nullptr when all pass.
const proto::Message* first_oversized_item(std::span<const proto::Message> messages) noexcept;

}  // namespace marvek::session::mls
