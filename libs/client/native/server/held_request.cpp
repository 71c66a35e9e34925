/*
 * Keeps a copy of the latest channel or conversation request beside a ready flag that is never
 * cleared once set. on_command stores the copy and answers with that flag, on_ready releases a
 * copy that has not gone out yet, and on_status drops it once it is confirmed. command() reads the
 * copy without checking that there is one.
 */
#include "client/native/server/held_request.hpp"

#include <utility>

namespace marvek::client::native {

namespace cmd = session::connection::command;

namespace {

bool is_held_kind(const session::identity::EndToEndRequest& request) {
  return request.kind == kChannelRequestKind || request.kind == kConversationRequestKind;
}

}  // namespace

bool HeldRequest::on_command(const SessionCommand& command) {
  const cmd::EndToEndRequest* request = nullptr;
  std::optional<session::connection::ScopeSnapshot> scope;
  if (const auto* bare = std::get_if<cmd::EndToEndRequest>(&command.value)) {
    request = bare;
  } else if (const auto* scoped = std::get_if<cmd::Scoped>(&command.value)) {
    // A scope without an inner command leaves request null, so it passes like any other command.
    if (scoped->inner) {
      request = std::get_if<cmd::EndToEndRequest>(&scoped->inner->value);
      if (request) scope = scoped->snapshot;
    }
  }
  if (request == nullptr || !is_held_kind(request->request)) return true;
  // sent starts as ready_: when the session is ready the caller sends the command now, and a later
  // on_ready must not release it again.
  held_ = Held{request->request, std::move(scope), ready_};
  return ready_;
}

bool HeldRequest::on_ready() {
  ready_ = true;
  if (!held_ || held_->sent) return false;
  held_->sent = true;
  return true;
}

void HeldRequest::on_status(const session::connection::event::e2ee::ConversationStatus& status,
                            std::optional<std::uint32_t> channel) {
  // Both bits are needed: 0b01 & 0b11 is 0b01, so one flag alone returns here, while further bits
  // in flags change nothing.
  if (!held_ || (status.state.flags & kConfirmedFlags) != kConfirmedFlags) return;
  const auto& request = held_->request;
  const bool same_conversation = request.kind == kConversationRequestKind && request.conversation &&
                                 *request.conversation == status.conversation;
  const bool same_channel = request.kind == kChannelRequestKind && channel && request.account &&
                            *request.account == *channel;
  if (same_conversation || same_channel) held_.reset();
}

HeldRequest::SessionCommand HeldRequest::command() const {
  SessionCommand bare = cmd::EndToEndRequest{held_->request};
  if (!held_->scope) return bare;
  return session::connection::scoped(*held_->scope, std::move(bare));
}

}  // namespace marvek::client::native
