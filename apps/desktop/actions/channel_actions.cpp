/*
 * Carries out rows of the server and channel menus. Most actions build a session command and hand
 * it to one sender, which checks the server index, addresses the server by its id and turns a
 * refusal into that server's status. Shouting goes through the menus' voice target instead. The
 * access tokens go through a prompt, whose confirmation splits the text, stores the tokens in the
 * bookmark, writes the saved-server list and then sends them.
 */
#include "actions/channel_actions.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "acl/open.hpp"
#include "actions/menu_actions.hpp"
#include "base/unicode.hpp"
#include "client/client/status.hpp"
#include "client/native/delivery.hpp"
#include "client/share/share.hpp"
#include "client/voice/voice.hpp"
#include "core/share.hpp"
#include "session/config/server_records.hpp"
#include "state/notices.hpp"
#include "state/saves.hpp"

namespace marvek::desktop::menus {
namespace {

namespace command = session::connection::command;

// Sends one command to the server at the index; a refusal becomes its status.
void send_to_server(state::Desktop& d, std::size_t row, session::connection::SessionCommand c,
                    ui::Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  client::client::ServerEntry& entry = d.client.servers[row];
  // Starts out as a refusal, so a missing client handle, or one without a runtime, ends in a
  // status text just as a failed send does.
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  if (d.client_handle && d.client_handle->runtime()) {
    sent = client::native::send_server_command(*d.client_handle->runtime(), entry.id, std::move(c));
  }
  if (!sent) client::client::set_server_status(entry, sent.error().message());
  cx.notify();
}

session::connection::VoiceTargetEntry channel_target(std::uint32_t channel, bool children) {
  session::connection::VoiceTargetEntry target;
  target.channel = channel;
  target.children = children;
  return target;
}

}  // namespace

void toggle_listen(state::Desktop& d, std::size_t row, std::uint32_t channel, bool listening_now,
                   ui::Context<state::Desktop>& cx) {
  // The command carries the wanted state and is no blind toggle: with `listening_now` true it
  // sends false, whatever has changed since the menu was built.
  send_to_server(d, row, command::ListenToChannel{channel, !listening_now}, cx);
}

void shout_to_channel(state::Desktop& d, std::size_t row, std::uint32_t channel, std::string label,
                      ui::Context<state::Desktop>& cx) {
  submit_voice_target(d, row, channel_target(channel, false), std::move(label), cx);
}

void shout_to_channel_tree(state::Desktop& d, std::size_t row, std::uint32_t channel,
                           std::string label, ui::Context<state::Desktop>& cx) {
  submit_voice_target(d, row, channel_target(channel, true), std::move(label), cx);
}

void toggle_channel_link(state::Desktop& d, std::size_t row, std::uint32_t own,
                         std::uint32_t channel, bool linked_now, ui::Context<state::Desktop>& cx) {
  command::LinkChannels links;
  // The command names the target channel and `own` goes into one of its two lists: with own 0,
  // channel 5 and `linked_now` false it says channel 5, add {0}, remove nothing.
  links.channel = channel;
  (linked_now ? links.remove : links.add).push_back(own);
  send_to_server(d, row, std::move(links), cx);
}

void unlink_all_channels(state::Desktop& d, std::size_t row, std::uint32_t channel,
                         const std::set<std::uint32_t>& links, ui::Context<state::Desktop>& cx) {
  command::LinkChannels change;
  change.channel = channel;
  change.remove.assign(links.begin(), links.end());  // a set is ascending
  send_to_server(d, row, std::move(change), cx);
}

void copy_text(std::string text, ui::Context<state::Desktop>& cx) {
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(std::move(text)));
}

std::string share_web_host(const state::Desktop& d) {
  const std::string_view host = unicode::trim_white_space(d.settings.share_web_host);
  return std::string(host.empty() ? state::kDefaultShareWebHost : host);
}

void copy_channel_share_link(state::Desktop& d, std::size_t row, std::uint32_t channel,
                             ui::Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  // An error becomes the status, an invite is copied, and a link of another kind does neither; the
  // notify below follows in all three cases.
  auto link = client::share::channel_link(d.client, row, channel);
  if (!link) {
    client::client::set_server_status(d.client.servers[row],
                                      fmt::format(fmt::runtime(kNoShareLink), link.error()));
  } else if (const auto* invite = std::get_if<core::share::ShareInvite>(&*link)) {
    copy_text(core::share::web_link(*invite, share_web_host(d)), cx);
  }
  cx.notify();
}

void open_permissions(state::Desktop& d, std::size_t row, std::uint32_t channel, ui::Window& w,
                      ui::Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  acl_editor::open_editor(d, row, channel, w, cx);
  cx.notify();
}

void remove_channel(state::Desktop& d, std::size_t row, std::uint32_t channel,
                    ui::Context<state::Desktop>& cx) {
  send_to_server(d, row, command::RemoveChannel{channel}, cx);
}

void use_voice_here(state::Desktop& d, std::size_t row, ui::Context<state::Desktop>& cx) {
  if (row >= d.client.servers.size()) return;
  client::client::enable_voice(d.client, row);
  cx.notify();
}

void register_self(state::Desktop& d, std::size_t row, ui::Context<state::Desktop>& cx) {
  send_to_server(d, row, command::RegisterSelf{}, cx);
}

void edit_access_tokens(state::Desktop& d, std::size_t row, std::string text,
                        ui::Context<state::Desktop>& cx) {
  auto input = cx.app().new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& f) {
    ui::kit::TextFieldOptions options;
    options.id = "prompt-input";
    options.label = std::string(kAccessTokensTitle);
    options.placeholder = std::string(kAccessTokensTitle);
    return ui::kit::TextField(f, std::move(options));
  });
  input.update(cx.app(), [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& f) {
    field.set_text(text, f);
  });
  open_prompt(d, row, actions::prompt_kind::AccessTokens{}, std::string(kAccessTokensTitle),
              std::string(kAccessTokensDetail), std::move(input), cx);
}

std::optional<std::string> next_access_token(AccessTokenIterator& tokens) {
  if (tokens.remaining == 0) return std::nullopt;
  // The budget is spent per call and not per piece: empty pieces skipped in the loop cost nothing,
  // so the two tokens of "a,,b" use two of the 64.
  --tokens.remaining;
  while (tokens.position < tokens.text.size()) {
    const std::string_view rest = tokens.text.substr(tokens.position);
    const std::size_t end = rest.find_first_of(",\n");
    const std::string_view piece = rest.substr(0, end);
    // Moves past the separator, or to the end of the text when none is left, before the piece is
    // judged; without this the loop would not end on an empty piece. In "a, b" the comma is at 1,
    // so the next piece starts at 2 as " b" and trims to "b".
    tokens.position =
        end == std::string_view::npos ? tokens.text.size() : tokens.position + end + 1;
    const std::string_view token = unicode::trim_white_space(piece);
    if (!token.empty()) return std::string(token);
  }
  return std::nullopt;
}

void save_access_tokens(state::Desktop& d, std::size_t row, std::string_view text,
                        ui::Context<state::Desktop>& cx) {
  std::vector<std::string> tokens;
  AccessTokenIterator pieces{text};
  while (std::optional<std::string> token = next_access_token(pieces)) {
    // A token over the limit is neither stored nor sent, yet it has already used up one of the 64
    // that the iterator gives out.
    if (token->size() <= session::config::kMaxTokenBytes) tokens.push_back(std::move(*token));
  }
  // Must come before the snapshot below, which is taken from the same client state; otherwise the
  // old tokens would be written. The list is copied here because the send at the end moves it.
  if (row < d.client.servers.size()) d.client.servers[row].bookmark.tokens = tokens;
  if (auto saved = state::save_servers(d, state::saved_servers_snapshot(d.client)); !saved) {
    d.status_message = state::StatusMessage{saved.error().message()};
  }
  // Runs whether or not the save worked: a failed write only sets the Desktop's status.
  send_to_server(d, row, command::SetAccessTokens{std::move(tokens)}, cx);
  cx.notify();
}

}  // namespace marvek::desktop::menus
