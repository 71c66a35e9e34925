/*
 * Chooses at most one call card for a conversation's notification stack and answers the questions
 * about links and hosts that go with it. stack_call_card collects the inputs from the Desktop and
 * select_stack_call_card decides from those inputs alone, so the choice can be tested without a
 * Desktop. The own call is tried first, then the calls of others in their given order. Both are
 * checked against an index of the rows that announce a link, where link texts have to match byte
 * for byte.
 */
#include "calls/selection.hpp"

#include <algorithm>

#include "calls/call_state.hpp"
#include "client/call/outgoing.hpp"
#include "core/text.hpp"
#include "sandbox/sandbox.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::calls {
namespace {

// Matched with case and with the space, so "call: " before a link, or "Call:" directly against it,
// announces nothing.
constexpr std::string_view kAnnouncement = "Call: ";

// Folds only A to Z, so other bytes must be equal as they are and the locale has no influence.
bool ascii_equal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Cuts at the last colon: "localhost:8443" gives "localhost", and a host without a colon comes
// back whole. The result is a view into the argument.
std::string_view without_port(std::string_view host) {
  const auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// Neither the connection generation nor the link is compared: any call with this server and target
// counts as being here.
bool same_call_place(const CallIdentity& call, const client::client::ServerEntry& server,
                     const ConversationTarget& target) {
  return call.server_id == server.id && call.target == target;
}

}  // namespace

std::optional<std::string_view> call_link_host(std::string_view text) {
  const std::optional<std::size_t> len = core::text::call_link_host_len(text);
  if (!len) return std::nullopt;
  return text.substr(8, *len);
}

std::optional<stream::link::CallLink> parse_link_text(std::string_view text) {
  const std::optional<std::string_view> host = call_link_host(text);
  if (!host) return std::nullopt;
  // The host comes from the text itself, so no particular server is required here;
  // is_stream_service_host is the separate check for that.
  auto link = stream::link::parse_call_link(text, *host);
  if (!link) return std::nullopt;
  return std::move(*link);
}

std::optional<stream::link::CallLink> usable_call_link(std::string_view text) {
  std::optional<stream::link::CallLink> link = parse_link_text(text);
  if (!link || link->page) return std::nullopt;
  return link;
}

namespace {
// Holds the override, empty until one is set. A function-local static is built on first use, so
// the order of static initialisation does not matter.
std::optional<bool>& call_workers_answer() {
  static std::optional<bool> answer;
  return answer;
}
}  // namespace

bool call_workers_present() {
  // Tests whether an answer is set, not what it says: a stored false is returned here and does not
  // fall through to the sandbox lookup.
  if (const auto answer = call_workers_answer()) return *answer;
  return sandbox::call_workers().has_value();
}

void set_call_workers_present(std::optional<bool> answer) { call_workers_answer() = answer; }

bool is_stream_service_host(const session::settings::ClientSettings& settings,
                            std::string_view host) {
  if (!call_workers_present()) return false;
  const std::string_view configured =
      settings.call_host.empty() ? kDefaultCallHost : std::string_view(settings.call_host);
  const std::string_view bare = without_port(host);
  // Refuses loopback before the settings are compared, so with "localhost:8443" configured, asking
  // for "localhost:8443" still gives false.
  if (ascii_equal(bare, "localhost") || bare == "127.0.0.1") return false;
  // The port takes part in the comparison: with "calls.example.org:8443" configured, plain
  // "calls.example.org" does not match.
  return ascii_equal(host, configured);
}

std::vector<LiveCall> live_calls(const client::client::Client& client, std::size_t row,
                                 const ConversationTarget& target) {
  std::vector<LiveCall> out;
  for (const client::call::ReceivedCall* call : client::call::call_state_for(client, row, target)) {
    out.push_back({call->link, call->message_id.value_or(0), call->sender});
  }
  return out;
}

bool announced_by(const LiveCall& call, std::optional<std::int64_t> message_id) {
  // Without the test for 0, a call whose message has not arrived would match a row that carries id
  // 0.
  return call.call_id != 0 && message_id && static_cast<std::uint64_t>(*message_id) == call.call_id;
}

std::optional<stream::link::CallLink> announced_link(const client::client::MessageRow& row) {
  if (row.kind != client::timeline::kChatKind || row.parts.size() != 1) return std::nullopt;
  const client::timeline::ContentPart& part = row.parts.front();
  if (part.kind != client::timeline::ContentPart::Kind::Text) return std::nullopt;
  if (!part.text.starts_with(kAnnouncement)) return std::nullopt;
  return parse_link_text(std::string_view(part.text).substr(kAnnouncement.size()));
}

// The keys are views into the rows' texts, so the index must not outlive the record, and the rows
// must not change while it is in use. Links are not parsed here; a malformed one gets an entry
// too.
AnnouncementIndex announcement_index(const client::client::ConversationRecord& conversation) {
  AnnouncementIndex index;
  for (std::size_t i = 0; i < conversation.rows.size(); ++i) {
    const client::client::MessageRow& row = conversation.rows[i];
    if (row.kind != client::timeline::kChatKind || row.parts.size() != 1) continue;
    const client::timeline::ContentPart& part = row.parts.front();
    if (part.kind != client::timeline::ContentPart::Kind::Text) continue;
    if (!part.text.starts_with(kAnnouncement)) continue;
    index[std::string_view(part.text).substr(kAnnouncement.size())].push_back(i);
  }
  return index;
}

std::optional<StackCallCard> select_stack_call_card(
    const client::client::ServerEntry& server,
    const client::client::ConversationRecord& conversation, const StackCallInputs& in) {
  const ConversationTarget& target = conversation.target;
  // An open surface in this conversation suppresses other users' calls as well, not just the own
  // one.
  if (in.surface && same_call_place(*in.surface, server, target)) return std::nullopt;
  std::optional<std::string_view> own;
  if (in.active && same_call_place(*in.active, server, target)) own = in.active->link;
  // Leaves before the index is built, since that walks through all rows.
  if (!own && in.calls.empty()) return std::nullopt;

  const AnnouncementIndex index = announcement_index(conversation);
  const auto rows_for = [&](std::string_view link) -> const std::vector<std::size_t>* {
    const auto it = index.find(link);
    return it == index.end() ? nullptr : &it->second;
  };

  if (own) {
    const std::vector<std::size_t>* rows = rows_for(*own);
    // Only the user's own rows count: the same link posted by somebody else does not hide the own
    // card.
    const bool announced =
        rows && std::ranges::any_of(*rows, [&](std::size_t i) { return conversation.rows[i].own; });
    if (!announced) {
      // An announced own call, or one whose link is not usable, does not end the selection;
      // control goes on to the calls of others.
      if (std::optional<stream::link::CallLink> link = usable_call_link(*own)) {
        return StackCallCard{std::move(*link), "You", StackCallCard::Kind::Own, std::nullopt};
      }
    }
  }

  for (const LiveCall& call : in.calls) {
    // The message list shows the call on the message that announced it. Rows carry no sender,
    // but that message's server id is the call's id; a repost of the link is another message.
    if (const std::vector<std::size_t>* rows = rows_for(call.link);
        rows && std::ranges::any_of(*rows, [&](std::size_t i) {
          return announced_by(call, conversation.rows[i].message_id);
        })) {
      continue;
    }
    const auto user = server.users.find(call.session);
    // The card needs a name, so a call whose session is not in the server's user list is passed
    // over and the next one is tried.
    if (user == server.users.end()) continue;
    std::optional<stream::link::CallLink> link = usable_call_link(call.link);
    if (!link) continue;
    return StackCallCard{std::move(*link), user->second.name, StackCallCard::Kind::Other, call};
  }
  return std::nullopt;
}

std::optional<StackCallCard> stack_call_card(const state::Desktop& d, std::size_t row,
                                             std::size_t conversation) {
  if (row >= d.client.servers.size()) return std::nullopt;
  const client::client::ServerEntry& server = d.client.servers[row];
  if (conversation >= server.conversations.size()) return std::nullopt;
  const client::client::ConversationRecord& record = server.conversations[conversation];
  StackCallInputs in;
  if (const CallDesk* desk = find_call_desk(d)) {
    if (desk->call) in.surface = desk->call->identity;
    in.active = desk->current;
  }
  in.calls = live_calls(d.client, row, record.target);
  return select_stack_call_card(server, record, in);
}

}  // namespace marvek::desktop::calls
