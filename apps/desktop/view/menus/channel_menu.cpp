/*
 * Builds the rows of a channel's menu from the saved server's records and permissions, makes the
 * texts it copies, and runs a chosen row. The texts come first, since the rows depend on which of
 * them exist, and the same texts are passed in again when a row runs. Rows and actions are tied
 * together only by their id strings, so an id has to be changed in both the building and the
 * running function. Each step looks the conversation up again and does nothing if it has gone.
 */
#include "view/menus/channel_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "actions/channel_actions.hpp"
#include "actions/menu_actions.hpp"
#include "client/actions/server.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "client/share/share.hpp"
#include "core/acl.hpp"
#include "core/share.hpp"
#include "handlers/dialog_openers.hpp"
#include "view/menus/context_actions.hpp"

namespace marvek::desktop::menus {
namespace {

namespace permission = core::admin::permission;
using client::client::ConversationRecord;
using client::client::ServerEntry;

constexpr std::string_view kShareCapability = "share/1";

// The kind is compared as well as the number, since the id of another kind of target could equal a
// channel's. The pointer leads into the entry's conversation list and holds only while that list
// is unchanged.
const ConversationRecord* channel_record(const ServerEntry& e, std::uint32_t channel) {
  const auto it = std::ranges::find_if(e.conversations, [&](const ConversationRecord& c) {
    return c.target.kind == client::client::ConversationTarget::Kind::Channel &&
           c.target.id == channel;
  });
  return it == e.conversations.end() ? nullptr : &*it;
}

// The channel conversation the menu was opened on.
const ConversationRecord* conversation_record(const ServerEntry& e, std::int64_t conversation) {
  const auto it = std::ranges::find_if(e.conversations, [&](const ConversationRecord& c) {
    return static_cast<std::int64_t>(c.id) == conversation &&
           c.target.kind == client::client::ConversationTarget::Kind::Channel;
  });
  return it == e.conversations.end() ? nullptr : &*it;
}

// Null without an own session, and also when the session has no user record, so callers have to
// test for both through the pointer.
const client::client::UserRecord* own_user(const ServerEntry& e) {
  if (!e.own_session) return nullptr;
  const auto u = e.users.find(*e.own_session);
  return u == e.users.end() ? nullptr : &u->second;
}

std::optional<std::uint32_t> own_channel(const ServerEntry& e) {
  const client::client::UserRecord* own = own_user(e);
  if (own == nullptr) return std::nullopt;
  return own->channel;
}

// Works on bytes, not characters: a space becomes "%20", and "é" in UTF-8 becomes "%C3%A9". A "/"
// inside a name becomes "%2F" and so can't be taken for a path separator.
void percent_encode(std::string& out, std::string_view name) {
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and would not format as two hex
    // digits.
    const auto byte = static_cast<unsigned char>(ch);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
}

// Whether the server gives this user share links of its own.
bool offers_share_links(const ServerEntry& e) {
  const client::client::UserRecord* own = own_user(e);
  return e.connection == ServerEntry::Connection::Connected &&
         std::ranges::find(e.capabilities, kShareCapability) != e.capabilities.end() &&
         own != nullptr && own->registered_id.has_value();
}

std::optional<std::string> local_share_link(const state::Desktop& d, std::size_t at,
                                            std::uint32_t channel) {
  std::optional<std::vector<std::string>> path =
      client::share::channel_path(d.client.servers[at], channel);
  if (!path) return std::nullopt;
  core::share::ShareInvite invite = client::share::share_invite_for(d.client.servers, at);
  invite.channel_path = std::move(*path);
  // The limit is measured on the app link, while the web link is what is returned. A channel whose
  // path can't be built or whose app link is too long has no local link.
  if (core::share::app_link(invite).size() > client::share::kMaxLinkBytes) return std::nullopt;
  return core::share::web_link(invite, share_web_host(d));
}

// Once the origin is stale, the rows that act on the live connection go.
void drop_live_rows(std::vector<MenuItem>& items) {
  // Only actions with their scope flag set are erased; notes, separators and the other actions
  // stay.
  std::erase_if(items, [](const MenuItem& item) {
    const auto* a = std::get_if<item::Action>(&item);
    return a != nullptr && a->scope;
  });
}

}  // namespace

std::optional<std::string> channel_address(const std::vector<ServerEntry>& servers, std::size_t at,
                                           std::uint32_t channel) {
  if (at >= servers.size()) return std::nullopt;
  const ServerEntry& e = servers[at];
  std::vector<std::string> names;
  // Walks from the channel up to the root, so the names come out deepest first and are reversed
  // afterwards. With "Dev" under "Team" under channel 0, the names are Dev, Team and the address
  // ends in "/Team/Dev". Channel 0 adds no name, so its own address ends right after the port's
  // slash.
  for (std::uint32_t current = channel; current != 0;) {
    const ConversationRecord* record = channel_record(e, current);
    if (record == nullptr) return std::nullopt;
    std::string name;
    percent_encode(name, record->title);
    names.push_back(std::move(name));
    // Tested after the name is added, so 64 names pass and the 65th gives up. This also ends the
    // walk if parents form a circle.
    if (names.size() > kMaxAddressNames) return std::nullopt;
    // A record without a parent ends the path here as if it stood directly below the root.
    if (!record->parent) break;
    current = *record->parent;
  }
  std::ranges::reverse(names);
  const std::string& host = e.bookmark.host;
  // A colon in the host means an IPv6 address, whose own colons would otherwise run into the port:
  // "::1" is written as "[::1]".
  std::string address = host.find(':') == std::string::npos
                            ? fmt::format("mumble://{}:{}/", host, e.bookmark.port)
                            : fmt::format("mumble://[{}]:{}/", host, e.bookmark.port);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) address.push_back('/');
    address += names[i];
  }
  return address;
}

ChannelMenuTexts channel_menu_texts(const state::Desktop& d, std::string_view key,
                                    std::int64_t conversation) {
  ChannelMenuTexts texts;
  const std::optional<std::size_t> at = client::client::server_index(d.client, key);
  if (!at) return texts;
  const ServerEntry& e = d.client.servers[*at];
  const ConversationRecord* record = conversation_record(e, conversation);
  if (record == nullptr) return texts;
  const std::uint32_t channel = record->target.id;
  texts.address = channel_address(d.client.servers, *at, channel);
  // The share link stays empty for two reasons: the server issues links itself, or no local one
  // could be built. Either way the menu row then asks the live connection.
  if (!offers_share_links(e)) texts.share_link = local_share_link(d, *at, channel);
  return texts;
}

std::vector<MenuItem> channel_menu_items(const state::Desktop& d, std::string_view key,
                                         std::int64_t conversation,
                                         const state::ActionOrigin& origin,
                                         const ChannelMenuTexts& texts) {
  std::vector<MenuItem> items;
  const std::optional<std::size_t> at = client::client::server_index(d.client, key);
  if (!at) return items;
  const ServerEntry& e = d.client.servers[*at];
  const ConversationRecord* record = conversation_record(e, conversation);
  if (record == nullptr) return items;
  const std::uint32_t c = record->target.id;
  // The origin must resolve to this very server. Since the index is known to be set here, an
  // origin that resolves to nothing compares unequal and counts as stale.
  const bool current = state::origin_is_current(d, origin) == at;
  const std::optional<std::uint32_t> own = own_channel(e);
  // There are two strengths of test. This one needs the permission to be known as granted; the one
  // below also accepts an unknown permission, so joining, listening and shouting are offered
  // before the permissions are known.
  const auto granted = [&](std::uint32_t channel, std::uint32_t bits) {
    return client::chat::has_channel_permission(e, channel, bits);
  };
  const auto granted_or_unknown = [&](std::uint32_t bits) {
    return client::chat::has_channel_permission_or_unknown(e, c, bits);
  };
  // An empty own channel compares unequal to any channel, so joining is offered even when the
  // user's own channel is unknown. The link row further down needs it to be known.
  if (current && own != c && granted_or_unknown(permission::kEnter))
    items.emplace_back(item::action("join-channel", "Join channel", "volume", true));
  if (current && own != c && granted_or_unknown(permission::kListen)) {
    const client::client::UserRecord* me = own_user(e);
    const bool listening = me != nullptr && me->listening.contains(c);
    items.emplace_back(listening
                           ? item::action("stop-listening", "Stop listening", "ear", true)
                           : item::action("listen-channel", "Listen to channel", "ear", true));
  }
  if (current && granted_or_unknown(permission::kWhisper)) {
    items.emplace_back(item::action("shout-channel", "Shout to channel", "whisper", true));
    items.emplace_back(
        item::action("shout-channel-tree", "Shout to channel and sub-channels", "whisper", true));
  }
  const std::set<std::uint32_t>& links = record->linked_channels;
  // The linking rows are added without looking at the origin; for a stale one they are taken out
  // again by drop_live_rows at the end.
  const bool may_link = granted(c, permission::kLinkChannel);
  if (own && *own != c && may_link) {
    items.emplace_back(links.contains(*own)
                           ? item::action("unlink-channel", "Unlink from my channel", "link", true)
                           : item::action("link-channel", "Link with my channel", "link", true));
  }
  // 127 links still give "Unlink all", 128 give the note in its place, and none give neither.
  if (may_link && links.size() > kMaxUnlinkAll) {
    items.emplace_back(item::Note{std::string(kTooManyLinks)});
  } else if (may_link && !links.empty()) {
    items.emplace_back(item::action("unlink-all", "Unlink all", "link", true));
  }
  // Copying the address needs no connection, so this row is not scoped and stays in the menu when
  // the origin is stale.
  if (texts.address) items.emplace_back(item::action("copy-link", "Copy link", "link", false));
  // A local link is copied as it is; otherwise the row asks the live connection.
  items.emplace_back(item::action("copy-share-link", "Copy share link", "link", !texts.share_link));
  if (current) {
    const bool write = granted(c, permission::kWriteAcl);
    const bool temporary = granted(c, permission::kMakeTemporary);
    // The separator is added in one branch or the other, never both. The second condition covers
    // the rows that can follow without "Create sub-channel", so the separator is not left without
    // a row after it.
    if (granted(c, permission::kMakeChannel)) {
      items.emplace_back(item::Separator{});
      items.emplace_back(
          item::action("create-sub-channel", "Create sub-channel\u2026", "plus", true));
    } else if (write || granted(0, permission::kWriteAcl) || temporary) {
      items.emplace_back(item::Separator{});
    }
    if (temporary) {
      items.emplace_back(item::action("create-temporary-sub-channel",
                                      "Create temporary sub-channel\u2026", "plus", true));
    }
    if (write)
      items.emplace_back(item::action("edit-channel", "Edit channel\u2026", "pencil", true));
    // Write permission on the root, channel 0, is enough to edit the permissions of any channel,
    // but not to edit or remove the channel itself.
    if (write || granted(0, permission::kWriteAcl))
      items.emplace_back(
          item::action("edit-permissions", "Edit permissions\u2026", "shield", true));
    // The root is excluded, so no removal is offered for it even with write permission.
    if (write && c != 0) {
      item::Action remove = item::action("remove-channel", "Remove channel", "window-close", true);
      remove.destructive = true;
      items.emplace_back(std::move(remove));
    }
  }
  for (MenuItem& action : context_action_items(e, ContextActionPlace::Channel))
    items.push_back(std::move(action));
  // Comes last so that it also covers the context actions appended just above.
  if (!current) drop_live_rows(items);
  return items;
}

// Ids are compared one after another; one that matches none of the fixed rows is tried as a server
// context action, and if it isn't one either, only the notification happens.
void run_channel_item(state::Desktop& s, std::size_t at, std::int64_t conversation,
                      const ChannelMenuTexts& texts, std::string_view item, ui::Window& w,
                      ui::Context<state::Desktop>& cx) {
  // The menu may have been open for a while, so the row and the conversation are checked again
  // before use.
  if (at >= s.client.servers.size()) return;
  const ServerEntry& e = s.client.servers[at];
  const ConversationRecord* record = conversation_record(e, conversation);
  if (record == nullptr) return;
  const std::uint32_t c = record->target.id;
  if (item == "join-channel") {
    client::client::join_channel(s.client, at, c);
  } else if (item == "listen-channel" || item == "stop-listening") {
    // One call serves both rows, and the flag tells it whether the user was listening when the row
    // was built.
    toggle_listen(s, at, c, item == "stop-listening", cx);
  } else if (item == "shout-channel") {
    shout_to_channel(s, at, c, fmt::format("Shouting to #{}", record->title), cx);
  } else if (item == "shout-channel-tree") {
    shout_to_channel_tree(s, at, c, fmt::format("Shouting to #{} and sub-channels", record->title),
                          cx);
  } else if (item == "link-channel" || item == "unlink-channel") {
    // The own channel is read now, not when the menu opened, so the link is made with the channel
    // the user is in at this moment. If it is no longer known, nothing is linked.
    if (const std::optional<std::uint32_t> own = own_channel(e)) {
      toggle_channel_link(s, at, *own, c, item == "unlink-channel", cx);
    }
  } else if (item == "unlink-all") {
    // Copied because the set lives in a record inside s, and s is handed to the call as
    // changeable; a reference could change or dangle while the links are being removed.
    const std::set<std::uint32_t> links = record->linked_channels;
    unlink_all_channels(s, at, c, links, cx);
  } else if (item == "copy-link") {
    if (texts.address) copy_text(*texts.address, cx);
  } else if (item == "copy-share-link") {
    // Mirrors how the row was built: a link made on opening is copied as it is, otherwise one is
    // requested through the connection.
    if (texts.share_link) {
      copy_text(*texts.share_link, cx);
    } else {
      copy_channel_share_link(s, at, c, cx);
    }
  } else if (item == "create-sub-channel" || item == "create-temporary-sub-channel") {
    create_sub_channel(s, at, c, item == "create-temporary-sub-channel", cx);
  } else if (item == "edit-channel") {
    open_channel_edit(s, at, c, cx.app());
  } else if (item == "edit-permissions") {
    open_permissions(s, at, c, w, cx);
  } else if (item == "remove-channel") {
    remove_channel(s, at, c, cx);
  } else if (const std::optional<std::string_view> action = context_action_of(item)) {
    run_server_context_action(s, at, std::string(*action), std::nullopt, c, cx);
  }
  cx.notify();
}

}  // namespace marvek::desktop::menus
