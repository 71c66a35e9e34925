#include "actions/view_actions.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::desktop::prompts {

void choose_channel_kind(state::Desktop& desktop, std::uint8_t kind) {
  if (!desktop.pending_prompt || desktop.pending_prompt->busy) return;
  if (!std::holds_alternative<actions::prompt_kind::CreateChannel>(desktop.pending_prompt->kind)) {
    return;
  }
  desktop.pending_prompt->channel_kind = kind;
}

}  // namespace marvek::desktop::prompts

namespace marvek::desktop::view {

bool channels_sheet_matches(const state::Desktop& desktop, std::size_t server_index,
                            std::string_view server_id, std::uint64_t generation) {
  if (!desktop.root_view.layers.channels_sheet_open) return false;
  const auto& client = desktop.client;
  if (!client.selected_server) return false;
  const auto entry =
      std::ranges::find(client.servers, *client.selected_server, &client::client::ServerEntry::id);
  if (entry == client.servers.end()) return false;
  const auto conversation = std::ranges::find(entry->conversations, client.selected_conversation,
                                              &client::client::ConversationRecord::id);
  if (conversation == entry->conversations.end() ||
      conversation->target.kind != client::client::ConversationTarget::Kind::Channel ||
      !entry->channel_ids.contains(conversation->target.id)) {
    return false;
  }
  return static_cast<std::size_t>(entry - client.servers.begin()) == server_index &&
         entry->id == server_id && entry->generation == generation;
}

Hsla hsla_of(std::uint32_t rgba) {
  const float r = static_cast<float>((rgba >> 24) & 0xFF) / 255.0f;
  const float g = static_cast<float>((rgba >> 16) & 0xFF) / 255.0f;
  const float b = static_cast<float>((rgba >> 8) & 0xFF) / 255.0f;
  const float a = static_cast<float>(rgba & 0xFF) / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float l = (max + min) / 2;
  const float delta = max - min;
  float s = 0;
  if (l != 0 && l != 1) s = l >= 0.5f ? delta / (2 - 2 * l) : delta / (2 * l);
  float h = 0;
  if (max != min) {
    if (max == r) {
      float sector = std::fmod((g - b) / delta, 6.0f);
      if (sector < 0) sector += 6;
      h = sector / 6;
    } else if (max == g) {
      h = ((b - r) / delta + 2) / 6;
    } else {
      h = ((r - g) / delta + 4) / 6;
    }
  }
  return {h, s, l, a};
}

FadeBackground shadow_style(std::uint32_t first, std::uint32_t second, bool flag) {
  const Hsla color = hsla_of(flag ? second : first);
  FadeBackground fade;
  fade.stops[0] = {{color.h, color.s, color.l, 0.0f}, 0.0f};
  fade.stops[1] = {color, 1.0f};
  return fade;
}

}  // namespace marvek::desktop::view
