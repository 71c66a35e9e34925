#pragma once

// The one end-to-end request the driver holds back until the server's end-to-end session is
// ready: a request that names a channel (kind 0) or a conversation (kind 4), bare or scoped. It
// is sent at most once (on the first ready event after it was held, or at once when the session
// was ready already) and stays held, so that a confirmation can drop it, until a newer one
// replaces it.

#include <cstdint>
#include <optional>

#include "session/connection/commands.hpp"
#include "session/connection/events.hpp"

namespace marvek::client::native {

class HeldRequest {
 public:
  using SessionCommand = session::connection::SessionCommand;

  // Whether the driver sends a desktop command now; false while a held kind waits for the
  // session (a copy of it is kept either way).
  bool on_command(const SessionCommand& command);
  // The end-to-end session is ready: true when the held request is to be sent now (once).
  bool on_ready();
  // The held request as it is sent, in its scope when it came in one. Only while holds().
  SessionCommand command() const;
  // A conversation status with both confirmation flags drops a request for that conversation,
  // or for the channel the conversation is bound to.
  void on_status(const session::connection::event::e2ee::ConversationStatus& status,
                 std::optional<std::uint32_t> channel);

  bool ready() const noexcept { return ready_; }
  bool holds() const noexcept { return held_.has_value(); }

 private:
  struct Held {
    session::identity::EndToEndRequest request;
    std::optional<session::connection::ScopeSnapshot> scope;
    bool sent = false;
  };
  std::optional<Held> held_;
  bool ready_ = false;
};

inline constexpr std::uint8_t kChannelRequestKind = 0;
inline constexpr std::uint8_t kConversationRequestKind = 4;
// Both confirmation flags of a conversation's end-to-end state.
inline constexpr std::uint32_t kConfirmedFlags = 0b11;

}  // namespace marvek::client::native
