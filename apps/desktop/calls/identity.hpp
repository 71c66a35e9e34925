#pragma once

// Names of calls that the card, the stack's selection and the handlers pass around.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/secret_text.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/oneshot.hpp"
#include "client/client/update_records.hpp"

namespace marvek::desktop::calls {

using client::client::ConversationTarget;

// Which call: the server and its connection generation, the conversation and the canonical
// link text.
struct CallIdentity {
  std::string server_id;
  std::uint64_t generation = 0;
  ConversationTarget target;
  std::string link;
  friend bool operator==(const CallIdentity&, const CallIdentity&) = default;
};

// The calls of one user in a conversation, as the client model lists them.
struct LiveCall {
  std::string link;
  std::uint64_t call_id = 0;
  std::uint32_t session = 0;
  friend bool operator==(const LiveCall&, const LiveCall&) = default;
};

// The call of one user the card stood for (a joined call of another user).
struct UserCall {
  std::uint32_t session = 0;
  std::uint64_t call_id = 0;
  friend bool operator==(const UserCall&, const UserCall&) = default;
};

// Media the join starts with: 0 camera, 1 screen, 2 meeting.
inline constexpr std::uint8_t kMeetingMode = 2;

// A local source's command: source index (0 camera, 1 screen), then start (1) or stop (0).
using SourceCommand = std::array<std::uint8_t, 2>;

inline constexpr std::size_t kCommandCapacity = 8;

struct JoinRequest {
  CallIdentity identity;
  std::uint8_t mode = kMeetingMode;
  std::optional<UserCall> user;
  // This desktop created the call (it holds the link's host secret); a guest's join has none.
  bool creator = false;
  // The call's number (Desktop::call_generation): the controller's media and end events for
  // this call carry it, so those of an earlier call are dropped.
  std::uint64_t generation = 0;
  // The creator's link: the identity's link with the host secret ("&p="), which the controller
  // needs to prove hosting and create the room. Set only with `creator`; the identity's link
  // stays the card's, which the cards and the model compare against.
  std::shared_ptr<const SecretText> creator_link;
  // The controller's ends of what the call window sends: the stop signal, the two sources'
  // commands and the shared-audio switch (1 share, 0 stop).
  std::shared_ptr<sync::OneshotReceiver<bool>> stop;
  std::shared_ptr<std::array<sync::Receiver<SourceCommand>, 2>> sources;
  std::shared_ptr<sync::Receiver<std::uint8_t>> shared_audio;
};

}  // namespace marvek::desktop::calls
