#include "servers/server_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

#include "attachments/attach.hpp"
#include "base/unicode.hpp"
#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "client/invite/invite.hpp"
#include "client/order/order.hpp"
#include "client/share/share.hpp"
#include "compose/completions.hpp"
#include "core/hex.hpp"
#include "core/servers.hpp"
#include "document/image.hpp"
#include "selection/selection.hpp"
#include "session/policy/store.hpp"
#include "state/dialogs.hpp"
#include "state/saves.hpp"
#include "transfer/offers.hpp"

namespace marvek::desktop::state {

namespace {

using client::client::ServerEntry;
using core::servers::ServerBookmark;
using ui::kit::TextField;

ui::Entity<TextField> make_input(ui::App& app, std::string id, std::string_view text,
                                 std::string placeholder, std::string label, bool masked) {
  auto field = app.new_entity<TextField>([&](ui::Context<TextField>& fcx) {
    ui::kit::TextFieldOptions options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    options.label = std::move(label);
    options.masked = masked;
    return TextField(fcx, std::move(options));
  });
  field.update(app, [&](TextField& f, ui::Context<TextField>& fcx) { f.set_text(text, fcx); });
  return field;
}

std::string text_of(ui::App& app, const ui::Entity<TextField>& field) {
  return field ? field.read(app).text() : std::string();
}

void set_text(ui::App& app, const ui::Entity<TextField>& field, std::string_view text) {
  if (!field) return;
  field.update(app, [&](TextField& f, ui::Context<TextField>& fcx) { f.set_text(text, fcx); });
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::optional<std::size_t> row_of(const Desktop& desktop, std::string_view id) {
  for (std::size_t i = 0; i < desktop.client.servers.size(); ++i) {
    if (desktop.client.servers[i].id == id) return i;
  }
  return std::nullopt;
}

std::vector<ServerBookmark> all_bookmarks(const Desktop& desktop) {
  std::vector<ServerBookmark> out;
  out.reserve(desktop.client.servers.size());
  for (const ServerEntry& entry : desktop.client.servers) out.push_back(entry.bookmark);
  return out;
}

// The saved servers with `record` in place of the one of its id, or added.
std::vector<ServerBookmark> bookmarks_with(const Desktop& desktop, const ServerBookmark& record) {
  std::vector<ServerBookmark> list = all_bookmarks(desktop);
  const auto same_id = std::ranges::find(list, record.id, &ServerBookmark::id);
  if (same_id != list.end()) {
    *same_id = record;
  } else {
    list.push_back(record);
  }
  return list;
}

// The list (written in rail order) under the next generation.
std::optional<std::string> save_list(Desktop& desktop, std::vector<ServerBookmark> list) {
  auto saved = save_servers(desktop, std::move(list));
  if (!saved) return saved.error().message();
  return std::nullopt;
}

ServerExtras extras_for(const ServerBookmark& bookmark) {
  ServerExtras extras;
  if (bookmark.icon) {
    extras.icon = document::decode_rgba_image(bookmark.icon->width, bookmark.icon->height,
                                              bookmark.icon->rgba);
  }
  return extras;
}

void refresh_icons(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (desktop.calls.refresh_server_icons) desktop.calls.refresh_server_icons(desktop, cx);
}

void fail(Desktop& desktop, std::string text, ui::Context<Desktop>& cx) {
  if (desktop.server_dialog) desktop.server_dialog->error = std::move(text);
  cx.notify();
}

// The layer goes with the state: an empty frame left behind would hold the modal gate shut.
void close_dialog(Desktop& desktop) {
  desktop.server_dialog.reset();
  desktop.root_view.layers.server_dialog.reset();
}

}  // namespace

// Direct ids are handed out again from -1, to other people, and a removed channel's id may be
// taken by a new channel, so a draft, attachment or notice left under one would turn up in
// another conversation and be sent there. What was on its way ends too: queued messages could
// never go or would go to the next taker, and an offer's later codes would be posted there (the
// file open to others) or could no longer be stopped; no withdrawal is posted either.
void forget_conversations(Desktop& desktop, std::string_view id,
                          const std::function<bool(std::int32_t)>& conversation_gone,
                          ui::Context<Desktop>& cx) {
  const auto gone = [&](std::string_view server, std::int32_t conversation) {
    return server == id && conversation_gone(conversation);
  };
  std::erase_if(desktop.drafts, [&](const auto& e) { return gone(e.first.first, e.first.second); });
  std::erase_if(desktop.composer_attachments, [&](const auto& e) {
    if (!gone(e.first.first, e.first.second)) return false;
    for (const attachments::Attachment& a : e.second) attachments::discard_staged(a);
    return true;
  });
  std::erase_if(desktop.composer_send_options,
                [&](const auto& e) { return gone(e.first.first, e.first.second); });
  std::erase_if(desktop.finder_recent, [&](const client::finder::RecentEntry& e) {
    return gone(e.server_id, e.conversation);
  });
  if (const auto last = desktop.last_conversations.find(id);
      last != desktop.last_conversations.end() && gone(id, last->second)) {
    desktop.last_conversations.erase(last);
  }
  if (desktop.composer_notice &&
      gone(desktop.composer_notice->server_key, desktop.composer_notice->conversation)) {
    desktop.composer_notice.reset();
  }
  if (desktop.editing && gone(desktop.editing->server_key, desktop.editing->conversation)) {
    desktop.editing.reset();
  }
  std::erase_if(desktop.outgoing_queue, [&](const compose::PendingSend& p) {
    if (!gone(p.server_key, p.conversation)) return false;
    for (const attachments::Attachment& a : p.attachments) attachments::discard_staged(a);
    return true;
  });
  if (auto entries = transfer::transfer_entries(desktop)) {
    std::vector<std::uint64_t> offers;
    for (compose::OfferEntry& o : entries->offers) {
      if (o.ended || !gone(o.conversation.first, o.conversation.second)) continue;
      o.announced = false;
      offers.push_back(o.id);
    }
    for (const std::uint64_t offer : offers) compose::stop_transfer(desktop, *entries, offer, cx);
  }
}

namespace {

SecretBytes secret_of(std::string_view text) {
  return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds the dialog without focusing anything.
void build_dialog(Desktop& desktop, std::optional<std::size_t> row, ui::Context<Desktop>& cx) {
  ui::App& app = cx.app();
  servers::ServerDialog dialog;
  std::string name, host, port(kDefaultPortText), username;
  if (row && *row < desktop.client.servers.size()) {
    const ServerEntry& entry = desktop.client.servers[*row];
    name = entry.name;
    host = entry.bookmark.host;
    port = fmt::format("{}", entry.bookmark.port);
    username = entry.bookmark.username;
    dialog.server_id = entry.id;
    dialog.auto_connect = entry.bookmark.auto_connect;
    dialog.managed = entry.bookmark.managed;
  }
  dialog.mirrored_address = host;
  dialog.name_input = make_input(app, "server-name", name, "Server name", "Server name", false);
  dialog.address_input =
      make_input(app, "server-address", host, "Hostname or IP address", "Server address", false);
  dialog.port_input = make_input(app, "server-port", port, "64738", "Port", false);
  dialog.username_input =
      make_input(app, "server-username", username, "Your Mumble username", "Username", false);
  dialog.password_input =
      make_input(app, "server-password", "", "Optional; kept only for this connection",
                 "Server password", true);
  for (const auto* input : {&dialog.name_input, &dialog.address_input, &dialog.port_input,
                            &dialog.username_input, &dialog.password_input}) {
    dialog.subscriptions.push_back(cx.subscribe<ui::InputSubmitted>(
        *input, [](Desktop& d, ui::Entity<TextField>, const ui::InputSubmitted&,
                   ui::Context<Desktop>& c) { save_server_dialog(d, c); }));
  }
  dialog.subscriptions.push_back(cx.subscribe<ui::InputChanged>(
      dialog.address_input, [](Desktop& d, ui::Entity<TextField>, const ui::InputChanged&,
                               ui::Context<Desktop>& c) { follow_address(d, c); }));
  if (dialog.managed) {
    for (const auto* input :
         {&dialog.name_input, &dialog.address_input, &dialog.port_input, &dialog.username_input}) {
      input->update(app,
                    [](TextField& f, ui::Context<TextField>& fcx) { f.set_read_only(true, fcx); });
    }
  }
  desktop.server_dialog.reset();
  desktop.server_dialog.emplace(std::move(dialog));
}

void focus(ui::Window& window, ui::App& app, const ui::Entity<TextField>& field) {
  if (field) field.read(app).focus(window);
}

// Opens the add dialog for a link that names no saved server.
void open_link_dialog(Desktop& desktop, core::connect::ConnectTarget target, ui::Window& window,
                      ui::Context<Desktop>& cx) {
  build_dialog(desktop, std::nullopt, cx);
  auto& dialog = *desktop.server_dialog;
  ui::App& app = cx.app();
  set_text(app, dialog.address_input, target.host);
  set_text(app, dialog.port_input, fmt::format("{}", target.port));
  if (target.username) set_text(app, dialog.username_input, *target.username);
  servers::DialogLink link;
  if (target.password) {
    link.password = secret_of(*target.password);
    secure_wipe(target.password->data(), target.password->size());
    target.password.reset();
  }
  link.target = std::move(target);
  dialog.link_target = std::move(link);
  // The dialog's layer shows only beside its state: without it a link's dialog stayed hidden.
  desktop.root_view.layers.server_dialog = view::ServerDialogState{std::nullopt, {}};
  focus(window, app, dialog.username_input);
  cx.notify();
}

void opened_row(Desktop& desktop, std::size_t row, ui::Context<Desktop>& cx) {
  const ServerEntry& entry = desktop.client.servers[row];
  if (!desktop.server_extras.contains(entry.id)) {
    desktop.server_extras.emplace(entry.id, extras_for(entry.bookmark));
    refresh_icons(desktop, cx);
  }
  if (desktop.calls.drain_connection_notices) desktop.calls.drain_connection_notices(desktop, cx);
  select_server_row(desktop, row, cx);
}

// The command line's link records where it led in `startup`; a clicked one has none.
void open_link(Desktop& desktop, const core::connect::ConnectTarget& target, ui::Window& window,
               ui::Context<Desktop>& cx, StartupLink* startup) {
  auto opened =
      client::link::open_invite_link(desktop.client, target, false, desktop.profile.policy_dir);
  if (!opened) {
    desktop.status_message = StatusMessage{std::move(opened.error())};
    if (startup) *startup = StartupLink{};
  } else if (*opened && **opened < desktop.client.servers.size()) {
    if (startup) {
      *startup = StartupLink{StartupLink::Stage::Opened, desktop.client.servers[**opened].id};
    }
    opened_row(desktop, **opened, cx);
  } else {
    open_link_dialog(desktop, target, window, cx);
    if (startup) {
      desktop.server_dialog->link_target->startup = true;
      *startup = StartupLink{StartupLink::Stage::Dialog, {}};
    }
    return;
  }
  cx.notify();
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Leading zeros are allowed, so the length says nothing; the value stops growing once it is
  // out of range, and a later non-digit still refuses the text.
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value <= 65535) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void open_server_dialog(Desktop& desktop, std::optional<std::size_t> row, ui::Window& window,
                        ui::Context<Desktop>& cx) {
  build_dialog(desktop, row, cx);
  const auto& dialog = *desktop.server_dialog;
  focus(window, cx.app(), dialog.managed ? dialog.password_input : dialog.address_input);
  cx.notify();
}

void follow_address(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.server_dialog) return;
  auto& dialog = *desktop.server_dialog;
  ui::App& app = cx.app();
  std::string address(unicode::trim_white_space(text_of(app, dialog.address_input)));
  const std::string name = text_of(app, dialog.name_input);
  if (blank(name) || name == dialog.mirrored_address) set_text(app, dialog.name_input, address);
  dialog.mirrored_address = std::move(address);
  cx.notify();
}

void save_server_dialog(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.server_dialog) return;
  ui::App& app = cx.app();
  auto& dialog = *desktop.server_dialog;
  const auto port = parse_port(text_of(app, dialog.port_input));
  if (!port) return fail(desktop, std::string(kPortError), cx);
  auto fresh = core::servers::new_server_entry(text_of(app, dialog.name_input),
                                               text_of(app, dialog.address_input), *port,
                                               text_of(app, dialog.username_input));
  if (!fresh) return fail(desktop, fresh.error().message(), cx);
  ServerBookmark record = std::move(*fresh);
  std::optional<SecretBytes> password;
  {
    std::string typed = text_of(app, dialog.password_input);
    if (!typed.empty()) password = secret_of(typed);
    secure_wipe(typed.data(), typed.size());  // the copy; the secret holds it now
  }
  record.auto_connect = dialog.auto_connect;

  // The link's fingerprint and policy belong to the server the link named, when it is added.
  const servers::DialogLink* link = nullptr;
  if (dialog.link_target && !dialog.server_id && record.host == dialog.link_target->target.host &&
      record.port == dialog.link_target->target.port) {
    link = &*dialog.link_target;
    const auto& target = link->target;
    if (target.certificate_sha256) record.certificate_sha256 = target.certificate_sha256;
    if (target.requires_policy) {
      auto recorded = session::policy::load(desktop.profile.policy_dir).and_then([&](auto store) {
        return session::policy::record(store, target.host, target.port, true,
                                       std::span<const std::string>{});
      });
      if (!recorded) {
        desktop.status_message =
            StatusMessage{std::string(kPolicyNotSaved) + recorded.error().message()};
        cx.notify();
        return;
      }
    }
    if (!password && link->password) password = link->password->clone();
  }

  std::optional<std::size_t> existing;
  if (dialog.server_id) existing = row_of(desktop, *dialog.server_id);
  // Another address is another server: nothing addressed to the old one may reach it.
  bool same_address = false;
  if (existing) {
    const ServerEntry& entry = desktop.client.servers[*existing];
    if (entry.bookmark.managed) record = entry.bookmark;
    record.id = entry.id;
    record.tokens = entry.bookmark.tokens;
    same_address = record.host == entry.bookmark.host && record.port == entry.bookmark.port;
    if (same_address) {
      record.certificate_sha256 = entry.bookmark.certificate_sha256;
      record.icon = entry.bookmark.icon;
      record.icon_checked_ms = entry.bookmark.icon_checked_ms;
      record.last_channel = entry.bookmark.last_channel;
      record.cached_channels = entry.bookmark.cached_channels;
    } else {
      record.certificate_sha256.reset();
      record.icon.reset();
      record.icon_checked_ms = 0;
      record.last_channel.reset();
      record.cached_channels.clear();
    }
    const bool same_login = same_address && record.username == entry.bookmark.username;
    if (same_login && !password && entry.connection != ServerEntry::Connection::Disconnected) {
      // Only the name or the saved flags changed: the connection stays.
      // The model changes only once the list is saved: a failed save keeps the dialog and the
      // server as they were.
      if (auto error = save_list(desktop, bookmarks_with(desktop, record))) {
        return fail(desktop, std::move(*error), cx);
      }
      ServerEntry& live = desktop.client.servers[*existing];
      live.name = record.name;
      live.bookmark = record;
      close_dialog(desktop);
      cx.notify();
      return;
    }
  }

  if (auto error = save_list(desktop, bookmarks_with(desktop, record))) {
    return fail(desktop, std::move(*error), cx);
  }

  desktop.server_extras.insert_or_assign(record.id, extras_for(record));
  // A link's channel and share request wait for the connection this save starts. An edit of the
  // same server (a password typed after a refusal) keeps those of the link it was opened by.
  std::vector<std::string> channel_path;
  std::optional<std::string> share_request;
  if (existing && same_address) {
    ServerEntry& entry = desktop.client.servers[*existing];
    channel_path = std::move(entry.pending_channel_path);
    share_request = std::move(entry.share_request);
  }
  if (link && !link->target.channel_path.empty()) channel_path = link->target.channel_path;
  std::size_t row = 0;
  if (existing) {
    row = *existing;
    client::client::replace_server(desktop.client, row, record);
  } else {
    desktop.client.servers.push_back(client::client::conversations_from_saved(record));
    client::order::normalize_saved_order(desktop.client);
    row = desktop.client.servers.size() - 1;
  }
  desktop.client.servers[row].pending_channel_path = std::move(channel_path);
  desktop.client.servers[row].share_request = std::move(share_request);
  if (link && link->target.share_token) {
    client::share::set_share_request(desktop.client, row, link->target.share_token);
  }
  // An edit whose server went away meanwhile is kept as a new server, not connected.
  const bool connect = !dialog.server_id || existing;
  refresh_icons(desktop, cx);
  // The command line's link has opened its server now.
  if (link && link->startup && desktop.startup_link) {
    *desktop.startup_link = StartupLink{StartupLink::Stage::Opened, record.id};
  }
  close_dialog(desktop);
  select_server_row(desktop, row, cx);
  // After the selection kept the composer's text: the rebuilt entry has no direct conversations,
  // and at another address its channels are another server's.
  if (existing) {
    forget_conversations(
        desktop, record.id,
        [same_address](std::int32_t conversation) { return !same_address || conversation < 0; },
        cx);
    // The old address's banners: a downgrade's Reset would forget the new address's record.
    if (!same_address) desktop.notices.servers.erase(record.id);
  }
  if (connect) {
    // No password typed keeps the one given for this address, as when a refused login is fixed
    // with another username; at another address it would go to a host it was not meant for.
    if (!password && !same_address) desktop.client.passwords.erase(desktop.client.servers[row].id);
    client::client::connect_server_entry(desktop.client, row, std::move(password),
                                         desktop.client.servers[row].self_deaf);
  }
  cx.notify();
}

void remove_server(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.server_dialog || desktop.server_dialog->managed ||
      !desktop.server_dialog->server_id) {
    return;
  }
  const std::string id = *desktop.server_dialog->server_id;
  std::vector<ServerBookmark> others;
  for (const ServerEntry& entry : desktop.client.servers) {
    if (entry.id != id) others.push_back(entry.bookmark);
  }
  if (auto error = save_list(desktop, std::move(others))) {
    desktop.status_message = StatusMessage{std::move(*error)};
    cx.notify();
    return;
  }
  client::client::remove_server(desktop.client, id);
  client::order::normalize_saved_order(desktop.client);
  forget_conversations(
      desktop, id, [](std::int32_t) { return true; }, cx);
  revalidate_dialog_origin(desktop);
  desktop.server_extras.erase(id);
  close_dialog(desktop);
  if (desktop.client.selected_server == id) {
    desktop.client.selected_server.reset();
    desktop.client.selected_conversation = 0;
  }
  if (!desktop.client.servers.empty()) select_server_row(desktop, 0, cx);
  cx.notify();
}

void update_server_bookmark(std::size_t row, Desktop& desktop, ui::Context<Desktop>& cx) {
  if (row >= desktop.client.servers.size()) return;
  const auto& confirmation = desktop.client.servers[row].certificate_confirmation;
  if (!confirmation) return;
  const std::string pin = core::ascii_lowercase(confirmation->fingerprint);
  const bool well_formed = pin.size() == 64 && std::ranges::all_of(pin, [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
  if (!well_formed) {
    // Never written: the model refuses it and says why.
    client::client::trust_server_certificate(desktop.client, row, false);
    cx.notify();
    return;
  }
  std::vector<ServerBookmark> list = all_bookmarks(desktop);
  list[row].certificate_sha256 = pin;
  if (auto error = save_list(desktop, std::move(list))) {
    desktop.status_message = StatusMessage{std::move(*error)};
  } else {
    client::client::trust_server_certificate(desktop.client, row,
                                             desktop.client.servers[row].self_deaf);
  }
  cx.notify();
}

void open_server_link(Desktop& desktop, const core::connect::ConnectTarget& target,
                      ui::Window& window, ui::Context<Desktop>& cx) {
  open_link(desktop, target, window, cx, desktop.startup_link ? &*desktop.startup_link : nullptr);
}

void open_clicked_server_link(Desktop& desktop, const core::connect::ConnectTarget& target,
                              ui::Window& window, ui::Context<Desktop>& cx) {
  core::connect::ConnectTarget untrusted = target;
  untrusted.certificate_sha256.reset();
  const bool saved = std::ranges::any_of(desktop.client.servers, [&](const ServerEntry& e) {
    return e.bookmark.host == untrusted.host && e.bookmark.port == untrusted.port &&
           (!untrusted.username || e.bookmark.username == *untrusted.username);
  });
  // The add dialog keeps the demand: the user confirms the server and its save records it.
  if (!saved) return open_link_dialog(desktop, std::move(untrusted), window, cx);
  // The policy record is a security record like the pin: a message demanding the protocol of a
  // saved plain server would otherwise stop every later login there with a downgrade alarm.
  untrusted.requires_policy = false;
  open_link(desktop, untrusted, window, cx, nullptr);
  if (untrusted.password) secure_wipe(untrusted.password->data(), untrusted.password->size());
}

std::string link_without_password(std::string_view link) {
  constexpr std::string_view kScheme = "mumble://";
  if (!core::ascii_istarts_with(link, kScheme)) return std::string(link);
  // The user part ends at the authority's last '@', as the parser reads it.
  const std::string_view rest = link.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos) return std::string(link);
  std::string shown(link.substr(0, kScheme.size() + colon));
  shown += link.substr(kScheme.size() + at);
  return shown;
}

}  // namespace marvek::desktop::state
