#pragma once

// Calls seen from a conversation: the parsing of call links, the stream service's host, the
// live calls the client model knows, and the notification stack's one call card (the own call,
// or the first call another user started) for a call the message list does not already show as
// an announcement "Call: {link}".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calls/identity.hpp"
#include "client/client/model.hpp"
#include "session/settings/record.hpp"
#include "stream/link.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::calls {

// The stream service's host when the settings name none.
inline constexpr std::string_view kDefaultCallHost = "call.marvek.app";

// The host of an "https://{host}/call#…" text, or none.
std::optional<std::string_view> call_link_host(std::string_view text);
// The text parsed as a call link of its own host; none when it is no https call link or does
// not parse.
std::optional<stream::link::CallLink> parse_link_text(std::string_view text);
// A link the stack may offer: it parses and carries no page secret.
std::optional<stream::link::CallLink> usable_call_link(std::string_view text);

// Whether the RTC and the video worker sit next to the program, decided once per process; a
// test program, which has none beside it, sets the answer.
bool call_workers_present();
void set_call_workers_present(std::optional<bool> answer);  // none: look beside the program

// Whether `host` is the configured stream service host (the built-in one when none is set),
// ignoring ASCII case; never "localhost" or "127.0.0.1", with or without a port; never without
// the call workers, which every call needs.
bool is_stream_service_host(const session::settings::ClientSettings& settings,
                            std::string_view host);

// The calls other users announced in the conversation and still take part in, in the model's
// order. A call's id is the server id of the chat message that announced it, 0 while that
// message has not arrived (server ids start at 1).
std::vector<LiveCall> live_calls(const client::client::Client& client, std::size_t row,
                                 const ConversationTarget& target);
// Whether the message with this server id is the one that announced the call.
bool announced_by(const LiveCall& call, std::optional<std::int64_t> message_id);

// Rows that announce each link: one plain text part "Call: {link}".
using AnnouncementIndex = std::unordered_map<std::string_view, std::vector<std::size_t>>;
AnnouncementIndex announcement_index(const client::client::ConversationRecord& conversation);

struct StackCallCard {
  enum class Kind : std::uint8_t { Own, Other };
  stream::link::CallLink link;
  std::string caller;
  Kind kind = Kind::Own;
  std::optional<LiveCall> call;  // the other user's call
};

// The link a message row announces ("Call: {link}" as its one plain text part), when usable
// for a card: it parses as a call link.
std::optional<stream::link::CallLink> announced_link(const client::client::MessageRow& row);

// What the selection reads beside the conversation and its server.
struct StackCallInputs {
  // The call surface's server and conversation, while one is open.
  std::optional<CallIdentity> surface;
  // The call this client joined or started.
  std::optional<CallIdentity> active;
  std::vector<LiveCall> calls;
};

std::optional<StackCallCard> select_stack_call_card(
    const client::client::ServerEntry& server,
    const client::client::ConversationRecord& conversation, const StackCallInputs& inputs);

// The same over the Desktop: the server at `row`, its conversation at `conversation`.
std::optional<StackCallCard> stack_call_card(const state::Desktop& desktop, std::size_t row,
                                             std::size_t conversation);

}  // namespace marvek::desktop::calls
