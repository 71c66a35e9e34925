#include "compose/submit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "attachments/attach.hpp"
#include "base/unicode.hpp"
#include "client/actions/server.hpp"
#include "client/chat/checks.hpp"
#include "client/chat/sending.hpp"
#include "client/client/status.hpp"
#include "client/native/delivery.hpp"
#include "composer_input/composer_input.hpp"
#include "legacy-html/lib.hpp"
#include "link_preview/composer_preview.hpp"
#include "link_preview/draft_calls.hpp"
#include "transfer/tasks.hpp"

namespace marvek::desktop::state {

namespace {

using client::client::ConversationRecord;
using client::client::ServerEntry;
using Connection = ServerEntry::Connection;
using Kind = client::client::ConversationTarget::Kind;
namespace prep = attachments::preparation;

std::string composer_text(Desktop& d, ui::Context<Desktop>& cx) {
  if (!d.composer) return {};
  return d.composer.read(cx.app()).text();
}

void set_composer_text(Desktop& d, std::string_view text, ui::Context<Desktop>& cx) {
  if (!d.composer) return;
  d.composer.update(cx.app(), [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& fcx) {
    field.set_text(text, fcx);
  });
  composer_text_replaced(d, text);
}

bool blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

ServerEntry* find_server(Desktop& d, std::string_view key) {
  for (ServerEntry& e : d.client.servers) {
    if (e.id == key) return &e;
  }
  return nullptr;
}

struct Selected {
  ServerEntry* server = nullptr;
  ConversationRecord* conversation = nullptr;
  std::size_t position = 0;
};

std::optional<Selected> selected(Desktop& d) {
  if (!d.client.selected_server) return std::nullopt;
  ServerEntry* server = find_server(d, *d.client.selected_server);
  if (server == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < server->conversations.size(); ++i) {
    if (server->conversations[i].id == d.client.selected_conversation) {
      return Selected{server, &server->conversations[i], i};
    }
  }
  return std::nullopt;
}

client::timeline::MessageRow* row_by_local_id(ConversationRecord& c, std::uint64_t row) {
  for (auto& r : c.rows) {
    if (r.local_id == row) return &r;
  }
  return nullptr;
}

// The values of the last ServerConfig, or the defaults a server that sent none is taken to have.
struct Limits {
  bool allow_html = true;
  std::uint32_t message_length = client::chat::kDefaultTextLimit;
  std::uint32_t image_message_length = client::chat::kDefaultHtmlLimit;
};
Limits limits_of(const ServerEntry& e) {
  if (!e.server_config) return {};
  return {e.server_config->allow_html.value_or(true), e.server_config->message_length,
          e.server_config->image_message_length};
}

// The longest plain text the server takes; 0 there means no limit of its own.
std::uint64_t text_limit_of(const Limits& limits) {
  return limits.message_length == 0 ? kClientMessageLimit : limits.message_length;
}

std::optional<std::uint64_t> peer_of(const ConversationRecord& c) {
  if (c.peer) return c.peer->stamp;
  return std::nullopt;
}

void set_notice(Desktop& d, std::string server, std::int32_t conversation, std::string text) {
  d.composer_notice = compose::ComposerNotice{std::move(server), conversation, std::move(text)};
}

void save_edit(Desktop& d, Selected at, std::string text, ui::Window& window,
               ui::Context<Desktop>& cx) {
  if (blank(text)) return;
  if (text.size() > kMaxEditBytes) {
    client::client::set_server_status(*at.server, kEditTooLong);
    cx.notify();
    return;
  }
  if (!d.editing->history_id) return;
  client::native::HistoryRequest request;
  request.server_id = at.server->id;
  request.conversation = *d.editing->history_id;
  request.content = std::move(text);
  request.sequence = static_cast<std::uint64_t>(d.editing->message_id);
  if (auto failure = client::client::send_history_edit(d.client, std::move(request))) {
    client::client::set_server_status(*at.server, *failure);
    cx.notify();
    return;
  }
  cancel_editing(d, window, cx);
}

void cannot_edit(ServerEntry& server, ui::Context<Desktop>& cx) {
  client::client::set_server_status(
      server, server.connection == Connection::Connected ? kEditNoLonger : kEditReconnect);
  cx.notify();
}

void submit_edit(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  std::string text = composer_text(d, cx);
  auto at = selected(d);
  if (!at || at->server->id != d.editing->server_key ||
      at->conversation->id != d.editing->conversation) {
    return;
  }
  bool editable = false;
  auto& rows = at->conversation->rows;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
    return r.message_id && *r.message_id == d.editing->message_id;
  });
  if (row != rows.end()) {
    d.editing->row = row->local_id;
    if (blank(text)) {
      const std::uint64_t id = row->local_id;
      cancel_editing(d, window, cx);
      confirm_delete_message(d, id, window, cx);
      return;
    }
    if (text == row->text) {
      cancel_editing(d, window, cx);
      return;
    }
    editable = client::chat::can_edit_message(*at->server, *at->conversation, *row);
  } else {
    editable = client::chat::message_history_ref(*at->server, *at->conversation).has_value() &&
               client::chat::own_registered_id(*at->server).has_value();
  }
  if (editable) {
    save_edit(d, *at, std::move(text), window, cx);
  } else {
    cannot_edit(*at->server, cx);
  }
}

bool inline_or_preparing(const attachments::Attachment& a) {
  const auto* image = a.image();
  return image != nullptr && !std::holds_alternative<prep::AsFile>(image->state);
}

// The first image past the number a message carries. The composer lets no more in, but a
// refused message's images go back in front of those attached since.
const attachments::ImageAttachment* image_over_limit(
    const std::vector<attachments::Attachment>& list) {
  std::size_t images = 0;
  for (const auto& a : list) {
    if (const auto* image = a.image(); image != nullptr && ++images > attachments::kMaxImages) {
      return image;
    }
  }
  return nullptr;
}

// The first failing check of a message with attachments, in the order the user meets them.
std::optional<std::string> check_with_attachments(
    Selected at, std::string_view text, const std::vector<attachments::Attachment>& list) {
  ServerEntry& server = *at.server;
  if (server.e2ee) return std::string(kAttachmentsEncrypted);
  const Limits limits = limits_of(server);
  const bool images_allowed =
      limits.allow_html || std::none_of(list.begin(), list.end(), inline_or_preparing);
  if (server.connection != Connection::Connected) return std::string(kConnectBeforeSending);
  if (!images_allowed) return std::string(kNoImages);
  if (const auto* over = image_over_limit(list)) {
    return fmt::format(attachments::kAttachRefused, over->name,
                       fmt::format(attachments::kImageLimitReason, attachments::kMaxImages));
  }
  if (text.size() > kClientMessageLimit) {
    return client::chat::MessageLengthError::client_limit().message();
  }
  if (auto too_long = client::chat::check_message_length(server, text)) return too_long->message();
  auto target = client::chat::message_target(server, at.position);
  if (auto* refusal = std::get_if<std::string>(&target)) return *refusal;
  return std::nullopt;
}

void submit_new(Desktop& d, ui::Context<Desktop>& cx) {
  auto at = selected(d);
  if (!at) return;
  const std::string key = at->server->id;
  if (std::any_of(d.outgoing_queue.begin(), d.outgoing_queue.end(),
                  [&](const compose::PendingSend& p) { return p.server_key == key; })) {
    return;
  }
  const attachments::Target target{key, at->conversation->id};
  std::string text = composer_text(d, cx);
  auto listed = d.composer_attachments.find(target);
  const bool attached = listed != d.composer_attachments.end() && !listed->second.empty();
  // While the model still waits for the server's answer to the last plain message, this one
  // goes behind it through the queue. Doing nothing left the text in the composer, and the next
  // line typed joined it unseen.
  if (!attached && d.client.pending_send) {
    if (blank(text) || at->server->e2ee) return;
  } else if (!attached) {
    // The model's clock moves with its ticks, which a suspended machine skips: a send stamped
    // with the last one would look unanswered for long, and expire, at the first tick after.
    client::client::expire_timed_state(d.client, link_preview::monotonic_now_ms());
    // The preview slot this text was composed with and its card, read before the send changes
    // anything; the card goes with the message when it still agrees with it.
    const auto preview = link_preview::ready_preview_slot(d.composer_preview.draft);
    const auto card = link_preview::ready_composed_preview(d.composer_preview.draft);
    const auto outcome = client::chat::send_to_open_conversation(d.client, text, card);
    if (outcome.kind == client::chat::SendOutcome::Kind::TooLong) {
      d.status_message = StatusMessage{std::string(kPlainTooLong)};
    }
    // Handed over: the next frame empties the composer if it still shows this text, and the
    // preview's slot goes with the message.
    if (outcome.kind == client::chat::SendOutcome::Kind::Sent) {
      // The refusal was about an earlier text; left up, it would say this one failed too.
      if (d.status_message && d.status_message->text == kPlainTooLong) d.status_message.reset();
      // So was the composer's note (a rescued draft's, say), which would point at text sent now.
      if (d.composer_notice && d.composer_notice->server_key == key &&
          d.composer_notice->conversation == target.second) {
        d.composer_notice.reset();
      }
      d.root_view.sent_confirmations.push_back({key, target.second, text});
      if (preview) {
        ::marvek::link_preview::draft::drop_sent_slot(d.composer_preview.draft, preview->key,
                                                      preview->touch, preview->generation,
                                                      link_preview::monotonic_now_ms());
      }
    }
    d.composer_send_options.erase(target);
    if (d.calls.spawn_typing_task) d.calls.spawn_typing_task(d, cx);
    cx.notify();
    return;
  }
  const std::vector<attachments::Attachment> none;
  if (auto failure = check_with_attachments(*at, text, attached ? listed->second : none)) {
    set_notice(d, key, at->conversation->id, std::move(*failure));
    cx.notify();
    return;
  }
  const Limits limits = limits_of(*at->server);
  compose::PendingSend pending;
  pending.server_key = key;
  pending.conversation = at->conversation->id;
  pending.image_limit = image_limit_of(limits.image_message_length);
  pending.text_limit = text_limit_of(limits);
  pending.text = std::move(text);
  if (attached) {
    pending.attachments = std::move(listed->second);
    d.composer_attachments.erase(listed);
  }
  pending.conversation_key = at->conversation->key;
  pending.peer = peer_of(*at->conversation);
  if (auto options = d.composer_send_options.find(target);
      options != d.composer_send_options.end()) {
    pending.options = options->second;
    d.composer_send_options.erase(options);
  } else {
    pending.options = attachments::default_options(d);
  }
  pending.direct = at->conversation->target.kind == Kind::User;
  d.outgoing_queue.push_back(std::move(pending));
  d.composer_notice.reset();
  send_composed_message(d, cx);
  cx.notify();
}

bool still_preparing(const compose::PendingSend& p) {
  return std::any_of(p.attachments.begin(), p.attachments.end(), [](const auto& a) {
    const auto* image = a.image();
    return image != nullptr && image->preparing();
  });
}

// A queued message whose conversation the connected server no longer holds (a removed channel,
// whose id a later channel may take): it can never go where it was written.
struct Removed {
  ServerEntry* server = nullptr;
};

// A queued message for a direct conversation whose peer is gone, or that now names someone else.
struct RecipientGone {};

// A queued message whose server turned end-to-end, where attachments never go.
struct Encrypted {};

// Where the message may go now, or the notice that sends it back to the end of the queue.
std::variant<Selected, std::string_view, Removed, RecipientGone, Encrypted> recheck(
    Desktop& d, const compose::PendingSend& p) {
  ServerEntry* server = find_server(d, p.server_key);
  if (server != nullptr && server->e2ee) return Encrypted{};
  if (server == nullptr || server->connection != Connection::Connected) return kWaitingReconnect;
  std::size_t position = server->conversations.size();
  for (std::size_t i = 0; i < server->conversations.size(); ++i) {
    if (server->conversations[i].id == p.conversation) position = i;
  }
  if (position == server->conversations.size()) return Removed{server};
  ConversationRecord& c = server->conversations[position];
  const bool direct = c.target.kind == Kind::User;
  if (direct && !client::chat::direct_peer_available(*server, position)) return RecipientGone{};
  if (direct != p.direct) return RecipientGone{};
  if (direct && c.key != p.conversation_key && peer_of(c) != p.peer) return RecipientGone{};
  return Selected{server, &c, position};
}

session::connection::MessageTarget wire_target(const client::client::ConversationTarget& t) {
  switch (t.kind) {
    case Kind::Channel:
      return session::connection::ChannelTarget{t.id};
    case Kind::User:
      return session::connection::UserTarget{t.id};
    case Kind::Server:
      break;
  }
  return session::connection::DirectTarget{t.conversation};
}

struct InlineImage {
  std::string html;
  attachments::Attachment attachment;
};

// The text and the first image as one part when both fit the limits with the joint, else apart;
// every further image a part of its own.
std::vector<compose::HandedPart> message_parts(const std::optional<std::string>& text,
                                               std::vector<InlineImage> images,
                                               std::uint64_t image_limit,
                                               std::uint64_t text_limit) {
  std::vector<compose::HandedPart> parts;
  std::size_t next = 0;
  if (text) {
    InlineImage& first = images.front();
    if (first.html.size() + text->size() + 5 <= image_limit && text->size() + 64 <= text_limit) {
      parts.push_back({*text + "<br/>" + first.html, true, {std::move(first.attachment)}});
    } else {
      parts.push_back({*text, true, {}});
      parts.push_back({std::move(first.html), false, {std::move(first.attachment)}});
    }
    next = 1;
  }
  for (; next < images.size(); ++next) {
    parts.push_back({std::move(images[next].html), false, {std::move(images[next].attachment)}});
  }
  return parts;
}

std::vector<std::string> bodies_of(const std::vector<compose::HandedPart>& parts) {
  std::vector<std::string> bodies;
  bodies.reserve(parts.size());
  for (const auto& part : parts) bodies.push_back(part.body);
  return bodies;
}

// Records older than a refusal can be are dropped, and the oldest beyond the cap.
void prune_handed(compose::HandedMessages& handed, std::uint64_t now) {
  std::erase_if(handed, [&](const compose::HandedMessage& m) {
    return m.parts.empty() || now < m.handed_ms || now - m.handed_ms >= compose::kHandedMessageMs;
  });
  while (handed.size() > compose::kMaxHandedMessages) handed.pop_front();
}

// A refused message gives its attachments back to its composer, ahead of any added since.
void return_attachments(Desktop& d, const attachments::Target& target,
                        std::vector<attachments::Attachment>& returned,
                        const attachments::ImageOptions& options) {
  auto& list = d.composer_attachments[target];
  list.insert(list.begin(), std::make_move_iterator(returned.begin()),
              std::make_move_iterator(returned.end()));
  d.composer_send_options.try_emplace(target, options);
}

// A message that cannot go as it stands goes back whole to its composer, with the notice.
void give_back(Desktop& d, compose::PendingSend& p, std::string notice, ui::Context<Desktop>& cx) {
  set_notice(d, p.server_key, p.conversation, std::move(notice));
  return_queued_text(d, p, cx);
  return_attachments(d, {p.server_key, p.conversation}, p.attachments, p.options);
  if (d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
}

// Why a message checked at submission no longer fits the server's limits of now, which may be
// smaller than those its images were prepared for (a server not yet connected counts with the
// defaults): the connection would drop it after the composer has let it go.
std::optional<std::string> no_longer_fits(const ServerEntry& server, const compose::PendingSend& p,
                                          bool images, bool oversize) {
  if (images && !limits_of(server).allow_html) return fmt::format(kNotSent, kNoImages);
  if (oversize) return std::string(kImagesRefitted);
  if (blank(p.text)) return std::nullopt;
  if (auto too_long = client::chat::check_message_length(server, p.text)) {
    return fmt::format(kNotSent, too_long->message());
  }
  return std::nullopt;
}

void send_one(Desktop& d, compose::PendingSend p, Selected at, ui::Context<Desktop>& cx) {
  if (d.composer_notice && d.composer_notice->server_key == p.server_key &&
      d.composer_notice->conversation == p.conversation) {
    d.composer_notice.reset();
  }
  const Limits limits = limits_of(*at.server);
  const std::uint64_t image_limit = image_limit_of(limits.image_message_length);
  std::vector<transfer::OfferedFile> files;
  std::vector<InlineImage> images;
  std::vector<std::uint64_t> oversize;
  for (const auto& a : p.attachments) {
    if (const auto* file = std::get_if<attachments::FileAttachment>(&a.item)) {
      files.push_back({file->name, file->path, file->staged, a});
    } else if (const auto* image = a.image()) {
      if (const auto* ready = std::get_if<prep::Inline>(&image->state)) {
        if (ready->html.size() > image_limit) oversize.push_back(a.id);
        images.push_back({ready->html, a});
      } else if (const auto* as_file = std::get_if<prep::AsFile>(&image->state)) {
        files.push_back({as_file->file.name, as_file->file.path, as_file->file.staged, a});
      }
    }
  }
  if (auto reason = no_longer_fits(*at.server, p, !images.empty(), !oversize.empty())) {
    const attachments::Target target{p.server_key, p.conversation};
    const bool refit = limits.allow_html && !oversize.empty();
    give_back(d, p, std::move(*reason), cx);
    if (refit) {
      // Prepared again for the limit of now; what that reports joins the notice.
      for (std::string& text : attachments::stage_attachments(d, target, oversize)) {
        d.composer_notice->text += " " + text;
      }
    }
    return;
  }
  std::optional<std::string> text;
  if (!blank(p.text)) {
    text = images.empty() ? p.text : legacy_html::outgoing_message(p.text, true);
  }
  const ConversationRecord& c = *at.conversation;
  std::optional<session::connection::SessionCommand> command;
  std::vector<compose::HandedPart> parts;
  if (images.empty() && text) {
    command =
        session::connection::command::SendTextMessage{peer_of(c), *text, wire_target(c.target)};
    parts.push_back({*text, true, {}, true});
  } else if (!images.empty()) {
    // Joined only when the joint also fits the limits of now.
    parts = message_parts(text, std::move(images), std::min(p.image_limit, image_limit),
                          std::min(p.text_limit, text_limit_of(limits)));
    command = session::connection::command::SendRichMessage{peer_of(c), bodies_of(parts),
                                                            wire_target(c.target)};
  }
  if (command) {
    std::optional<std::string> refusal;
    if (!d.client_handle) {
      refusal = client::native::DeliveryError::busy().message();
    } else if (auto sent = client::native::send_server_command(*d.client_handle->runtime(),
                                                               p.server_key, std::move(*command));
               !sent) {
      refusal = sent.error().message();
    }
    if (refusal) {
      give_back(d, p, fmt::format(kNotSent, *refusal), cx);
      return;
    }
  }
  if (!parts.empty()) {
    const std::uint64_t now = link_preview::monotonic_now_ms();
    d.handed_messages.push_back(
        {p.server_key, p.conversation, p.text, p.options, std::move(parts), now});
    prune_handed(d.handed_messages, now);
  }
  d.root_view.sent_confirmations.push_back({p.server_key, p.conversation, p.text});
  if (!files.empty()) {
    transfer::offer_files(d, {p.server_key, p.conversation}, std::move(files), cx);
  }
}

// The draft of a conversation lives in the composer while it is shown (in the text an edit
// replaced, during an edit), else among the saved drafts; `change` makes its new text, and the
// composer is set only when that differs.
template <class Change>
void change_draft(Desktop& d, const std::string& server, std::int32_t conversation, Change change,
                  ui::Context<Desktop>& cx) {
  const bool shown =
      d.client.selected_server == server && d.client.selected_conversation == conversation;
  if (!shown) {
    std::string& draft = d.drafts[{server, conversation}];
    draft = change(draft);
  } else if (d.editing) {
    auto& saved = d.editing->replaced_draft;
    saved = change(saved.value_or(""));
  } else if (const std::string now = composer_text(d, cx), changed = change(now); changed != now) {
    set_composer_text(d, changed, cx);
  }
}

}  // namespace

std::uint64_t image_limit_of(std::uint32_t image_message_length) {
  if (image_message_length >= 1 && image_message_length < kClientMessageLimit) {
    return image_message_length;
  }
  return kClientMessageLimit;
}

// A text written there since is the user's newer work and stays.
void return_queued_text(Desktop& d, const compose::PendingSend& p, ui::Context<Desktop>& cx) {
  if (blank(p.text)) return;
  change_draft(
      d, p.server_key, p.conversation,
      [&](std::string_view written) { return blank(written) ? p.text : std::string(written); }, cx);
}

namespace {

void put_text_in_front(Desktop& d, const std::string& server_key, std::int32_t conversation,
                       const std::string& text, ui::Context<Desktop>& cx) {
  change_draft(
      d, server_key, conversation,
      [&](std::string_view written) {
        return blank(written) ? text : text + "\n" + std::string(written);
      },
      cx);
}

// A part of a message with attachments that its server refused: the typed text and the images it
// carried go back to their composer. The oldest record that holds the part answers, as the
// server reads in order.
bool take_back_refused_part(Desktop& d, const std::string& server_key, const std::string& body,
                            ui::Context<Desktop>& cx) {
  auto& handed = d.handed_messages;
  prune_handed(handed, link_preview::monotonic_now_ms());
  // A plain part went as typed, and the connection converted it for what it knows of the server.
  const auto written = [&](const compose::HandedPart& part) {
    if (!part.plain) return part.body == body;
    return legacy_html::outgoing_message(part.body, false) == body ||
           legacy_html::outgoing_message(part.body, true) == body;
  };
  for (auto m = handed.begin(); m != handed.end(); ++m) {
    if (m->server_key != server_key) continue;
    const auto part = std::ranges::find_if(m->parts, written);
    if (part == m->parts.end()) continue;
    if (part->text && !blank(m->text)) {
      put_text_in_front(d, m->server_key, m->conversation, m->text, cx);
    }
    return_attachments(d, {m->server_key, m->conversation}, part->images, m->options);
    m->parts.erase(part);
    if (m->parts.empty()) handed.erase(m);
    return true;
  }
  return false;
}

}  // namespace

void take_back_unsent_texts(Desktop& d, ui::Context<Desktop>& cx) {
  auto texts = std::exchange(d.client.unsent_texts, {});
  // Latest first, each put in front: they end up in the order they were sent.
  bool returned = false;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    if (it->body) {
      returned = take_back_refused_part(d, it->server_id, *it->body, cx) || returned;
    } else {
      put_text_in_front(d, it->server_id, it->conversation, it->text, cx);
    }
  }
  if (returned && d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
}

void submit_composer(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  if (d.editing) {
    submit_edit(d, window, cx);
  } else {
    submit_new(d, cx);
  }
}

void send_composed_message(Desktop& d, ui::Context<Desktop>& cx) {
  for (std::size_t left = d.outgoing_queue.size(); left > 0 && !d.outgoing_queue.empty(); --left) {
    if (still_preparing(d.outgoing_queue.front())) break;
    compose::PendingSend p = std::move(d.outgoing_queue.front());
    d.outgoing_queue.pop_front();
    auto where = recheck(d, p);
    if (const auto* removed = std::get_if<Removed>(&where)) {
      // Dropped, so that it blocks the server's next messages no longer.
      for (const auto& attachment : p.attachments) attachments::discard_staged(attachment);
      client::client::set_server_status(*removed->server, kConversationRemoved);
      continue;
    }
    if (std::holds_alternative<RecipientGone>(where)) {
      // Not sent, as the notice says: it goes back to its composer rather than wait, unseen and
      // holding back the server's next messages, for someone who may never return.
      give_back(d, p, std::string(kRecipientGone), cx);
      continue;
    }
    if (std::holds_alternative<Encrypted>(where)) {
      // Waiting would hold back every later message to that server with no end in sight.
      give_back(d, p, std::string(kQueuedEncrypted), cx);
      continue;
    }
    if (auto* notice = std::get_if<std::string_view>(&where)) {
      set_notice(d, p.server_key, p.conversation, std::string(*notice));
      d.outgoing_queue.push_back(std::move(p));
      continue;
    }
    send_one(d, std::move(p), std::get<Selected>(where), cx);
  }
  cx.notify();
}

void begin_editing(Desktop& d, std::uint64_t row, ui::Window&, ui::Context<Desktop>& cx) {
  auto at = selected(d);
  if (!at) return;
  const auto* r = row_by_local_id(*at->conversation, row);
  if (r == nullptr || !r->message_id ||
      !client::chat::can_edit_message(*at->server, *at->conversation, *r)) {
    return;
  }
  std::optional<std::string> saved;
  if (d.editing) saved = std::move(d.editing->replaced_draft);
  d.editing.reset();
  if (!saved) saved = composer_text(d, cx);
  selection::EditingDraft editing;
  editing.replaced_draft = std::move(saved);
  editing.server_key = at->server->id;
  editing.message_id = *r->message_id;
  editing.row = r->local_id;
  editing.conversation = at->conversation->id;
  editing.history_id = at->conversation->server_conversation_id;
  const std::string text = r->text;
  d.editing = std::move(editing);
  set_composer_text(d, text, cx);
  cx.notify();
}

bool cancel_editing(Desktop& d, ui::Window&, ui::Context<Desktop>& cx) {
  if (!d.editing) return false;
  selection::EditingDraft editing = std::move(*d.editing);
  d.editing.reset();
  set_composer_text(d, editing.replaced_draft.value_or(std::string{}), cx);
  cx.notify();
  return true;
}

void confirm_delete_message(Desktop& d, std::uint64_t row, ui::Window&, ui::Context<Desktop>& cx) {
  auto at = selected(d);
  if (!at) return;
  const auto* r = row_by_local_id(*at->conversation, row);
  if (r == nullptr || !client::chat::can_delete_message(*at->server, *at->conversation, *r)) {
    return;
  }
  const auto own_id = client::chat::own_registered_id(*at->server);
  const bool own = r->own || (r->author_id && own_id && *r->author_id == *own_id);
  d.delete_prompt = compose::DeletePrompt{
      at->server->id, row, !own, std::string(own ? kDeleteOwnTitle : kDeleteModeratorTitle),
      std::string(own ? kDeleteOwnDetail : kDeleteModeratorDetail)};
  cx.notify();
}

}  // namespace marvek::desktop::state
