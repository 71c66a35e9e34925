/*
 * Files finished text renders and decoded avatars under their server, and hands the texts back to
 * the views. One entry point sorts an event by its kind and payload and passes it to the text or
 * the picture half, which store into the server's extras. A true result means only that the event
 * belonged here: a failed, outdated or unreadable render is also taken, and keeps nothing. Source
 * texts are compared both when storing and when looking up, because the server may change a text
 * at any time between the two.
 */
#include "state/server_renders.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "client/client/status.hpp"
#include "document/image.hpp"
#include "document/layout.hpp"

namespace marvek::desktop::state {
namespace {

using client::client::ConversationRecord;
using client::client::ConversationTarget;
using client::client::ServerEntry;
namespace update = client::client::update;

constexpr std::uint8_t kRenderedText = 24;
constexpr std::uint8_t kDecodedPicture = 25;
constexpr std::uint32_t kOwnTarget = 0;
constexpr std::uint32_t kDescription = 1;
// What follows this prefix is the avatar's hash: a picture with the key "decode:ab12" is kept
// under "ab12".
constexpr std::string_view kDecodeKey = "decode:";

// The kind is compared as well as the number, since the list also holds conversations that are not
// channels. The pointer goes into the entry's list and lasts only until that list changes.
const ConversationRecord* channel_conversation(const ServerEntry& entry, std::uint32_t channel) {
  const auto it = std::ranges::find_if(entry.conversations, [&](const ConversationRecord& c) {
    return c.target.kind == ConversationTarget::Kind::Channel && c.target.id == channel;
  });
  return it == entry.conversations.end() ? nullptr : &*it;
}

// Null for a server no longer listed, which can happen when a render arrives late. The pointer
// lasts until the server list changes.
const ServerEntry* server_entry(const Desktop& d, std::string_view id) {
  const auto row = client::client::server_index(d.client, id);
  return row ? &d.client.servers[*row] : nullptr;
}

// False only for a target kind that is neither of the two handled here.
bool take_text(Desktop& d, const client::native::ClientEvent& event,
               const update::TargetedItems& items) {
  if (items.target_kind != kOwnTarget && items.target_kind != kDescription) return false;
  // A failed render shows nothing: the box stays out rather than showing raw markup.
  if (!event.rendered || !event.rendered->has_value()) return true;
  const ServerEntry* entry = server_entry(d, items.server_id);
  const auto extras = d.server_extras.find(items.server_id);
  // The extras record is looked up and not created, so a late render cannot bring back the record
  // of a removed server.
  if (entry == nullptr || extras == d.server_extras.end()) return true;
  RenderedText rendered{items.text, document::layout_document((*event.rendered)->document)};
  if (items.target_kind == kOwnTarget) {
    // own_target_name holds the current welcome text. When it is unset it equals no text, and the
    // render is dropped.
    if (entry->own_target_name == items.text) extras->second.welcome = std::move(rendered);
    return true;
  }
  // Renders of descriptions since changed are dropped; the one of the channel's current text
  // stays across reconnections, which do not render an unchanged description again.
  const ConversationRecord* conversation = channel_conversation(*entry, items.target_id);
  if (conversation != nullptr && conversation->description == items.text) {
    extras->second.descriptions[items.target_id] = std::move(rendered);
  }
  // This sweep runs even when the new render was dropped, and it also removes descriptions of
  // channels that no longer exist.
  std::erase_if(extras->second.descriptions, [&](const auto& item) {
    const ConversationRecord* c = channel_conversation(*entry, item.first);
    return c == nullptr || c->description != item.second.source;
  });
  return true;
}

bool take_picture(Desktop& d, const client::native::ClientEvent& event,
                  const update::UserTexture& texture) {
  if (!texture.key.starts_with(kDecodeKey) || !event.document) return true;
  const ServerEntry* entry = server_entry(d, texture.server_id);
  const auto extras = d.server_extras.find(texture.server_id);
  if (entry == nullptr || extras == d.server_extras.end()) return true;
  const auto image = std::ranges::find_if(event.document->blocks, [](const auto& b) {
    return std::holds_alternative<ipc::records::block::Image>(b);
  });
  if (image == event.document->blocks.end()) return true;
  const auto& block = std::get<ipc::records::block::Image>(*image);
  // Gives nothing when the dimensions do not fit the bytes: a block called 3 by 2 needs 24 bytes,
  // so the 16 of a 2 by 2 picture are refused.
  auto picture = document::decode_rgba_image(block.width, block.height, block.rgba);
  if (!picture) return true;
  auto& avatars = extras->second.avatars;
  avatars.insert_or_assign(std::string(texture.key.substr(kDecodeKey.size())), std::move(picture));
  // The sweep starts with picture 257. It keeps each hash a present user shows, so the map can
  // stay above the limit when that many are in use, and the picture just added goes too if nobody
  // shows it.
  if (avatars.size() > kKeptAvatars) {
    // These views point into the users' own strings, which do not change before the sweep ends.
    std::set<std::string_view> shown;
    for (const auto& [session, user] : entry->users) {
      if (user.avatar_hash) shown.insert(*user.avatar_hash);
    }
    std::erase_if(avatars, [&](const auto& item) { return !shown.contains(item.first); });
  }
  return true;
}

}  // namespace

// Kind and payload must both match; an event of the right kind that carries another update is left
// to others.
bool take_server_render(Desktop& d, const client::native::ClientEvent& event) {
  if (!event.update) return false;
  if (event.kind == kRenderedText) {
    const auto* items = std::get_if<update::TargetedItems>(&event.update->value);
    return items != nullptr && take_text(d, event, *items);
  }
  if (event.kind == kDecodedPicture) {
    const auto* texture = std::get_if<update::UserTexture>(&event.update->value);
    return texture != nullptr && take_picture(d, event, *texture);
  }
  return false;
}

// The pointer goes into the stored descriptions and holds only until that render is replaced or
// swept out.
const RenderedText* shown_description(const Desktop& d, const ServerEntry& entry,
                                      const ConversationRecord& conversation) {
  if (conversation.target.kind != ConversationTarget::Kind::Channel ||
      conversation.description.empty()) {
    return nullptr;
  }
  const auto extras = d.server_extras.find(entry.id);
  if (extras == d.server_extras.end()) return nullptr;
  const auto found = extras->second.descriptions.find(conversation.target.id);
  if (found == extras->second.descriptions.end() ||
      found->second.source != conversation.description) {
    return nullptr;
  }
  return &found->second;
}

// An unset and an empty welcome text both give null, whatever render is still stored.
const RenderedText* shown_welcome(const Desktop& d, const ServerEntry& entry) {
  if (!entry.own_target_name || entry.own_target_name->empty()) return nullptr;
  const auto extras = d.server_extras.find(entry.id);
  if (extras == d.server_extras.end() || !extras->second.welcome ||
      extras->second.welcome->source != *entry.own_target_name) {
    return nullptr;
  }
  return &*extras->second.welcome;
}

}  // namespace marvek::desktop::state
