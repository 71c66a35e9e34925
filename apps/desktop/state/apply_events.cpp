#include "state/apply_events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "acl/send.hpp"
#include "acl/tasks.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "base/clock.hpp"
#include "client/client/classify.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/native/delivery.hpp"
#include "compose/submit.hpp"
#include "log/logging.hpp"
#include "search/pages.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"
#include "session/connection/acl.hpp"
#include "session/connection/voice_intents.hpp"
#include "state/lifecycle.hpp"
#include "state/server_renders.hpp"
#include "view/notices/stack.hpp"

namespace marvek::desktop::state {
namespace {

namespace model = client::client;
namespace command = session::connection::command;
using client::native::ClientEvent;
using Clock = std::chrono::steady_clock;
using session::connection::SessionCommand;

Clock::time_point now_of(const Desktop& d) {
  return d.calls.now ? d.calls.now() : clock::steady_now();
}

model::ServerEntry* entry_of(Desktop& d, std::string_view server_id, std::uint64_t generation) {
  const auto row = model::find_server_row(d.client.servers, server_id, generation);
  return row ? &d.client.servers[*row] : nullptr;
}

// Keeps the user-information request only while its dialog still shows that user on the same
// live connection.
void keep_user_details(Desktop& d) {
  auto& target = d.client.user_details_target;
  if (!target) return;
  const auto* info = d.dialog ? std::get_if<dialog::UserInfo>(&d.dialog->kind) : nullptr;
  bool keep = false;
  if (info != nullptr && info->server_index < d.client.servers.size()) {
    const auto& entry = d.client.servers[info->server_index];
    keep = entry.id == target->server_id && info->session == target->session &&
           entry.connection == model::ServerEntry::Connection::Connected &&
           entry.users.contains(info->session) && d.dialog->origin.generation == entry.generation;
  }
  if (!keep) target.reset();
}

void log_model_update(const model::ClientUpdate& update) {
  if (const auto* audio = std::get_if<model::update::VoiceStatus>(&update.value)) {
    log::info(log::kState, "audio status",
              {{"server", audio->server_id}, {"message", audio->text}});
  } else if (const auto* mic = std::get_if<model::update::MicrophoneStopped>(&update.value)) {
    log::warn(log::kState, "microphone stopped", {{"server", mic->server_id}});
  }
}

// A lost connection takes the whisper or shout with it: the session after it holds the voice
// back until the user chooses again, so the banner says so rather than naming the old target.
// So does the connection's notice that it suspended the target (its people or channels changed).
void end_voice_target_label(Desktop& d, const model::ClientUpdate& update) {
  const std::string* server = nullptr;
  std::uint64_t generation = 0;
  if (const auto* lost = std::get_if<model::update::ConnectionLost>(&update.value)) {
    server = &lost->server_id;
    generation = lost->generation;
  } else if (const auto* news = std::get_if<model::update::ServerEventUpdate>(&update.value);
             news != nullptr && news->event.event) {
    const auto* notice = std::get_if<session::connection::event::Notice>(&*news->event.event);
    if (notice != nullptr && notice->text == session::connection::kTargetSuspended) {
      server = &news->server_id;
      generation = news->generation;
    }
  }
  if (server == nullptr || entry_of(d, *server, generation) == nullptr) return;
  const auto it = d.notices.servers.find(*server);
  if (it == d.notices.servers.end() || !it->second.voice_target_label) return;
  it->second.voice_target_label = std::string(view::kVoiceSuspended);
}

// ---- Pending channel open ----

void check_pending_channel_open(Desktop& d) {
  if (!d.pending_channel_open || d.pending_channel_open->found) return;
  PendingChannelOpen& pending = *d.pending_channel_open;
  const auto row = origin_is_current(d, pending.origin);
  if (!row || now_of(d) >= pending.deadline) {
    d.pending_channel_open.reset();
    return;
  }
  const model::ServerEntry& entry = d.client.servers[*row];
  // A new status line (a refusal, say) means the request went nowhere.
  if (entry.status && (!pending.status || *pending.status != *entry.status)) {
    d.pending_channel_open.reset();
    return;
  }
  for (const model::ConversationRecord& conversation : entry.conversations) {
    if (conversation.target.kind != model::ConversationTarget::Kind::Channel) continue;
    if (conversation.parent != pending.parent || conversation.title != pending.name) continue;
    pending.found = conversation.target.id;
    return;
  }
}

// ---- ACL reply correlation ----

bool editor_still(Desktop& d, const AclEditor* editor) {
  const auto current = current_editor(d);
  return current && current->editor == editor && !editor->detached;
}

void sync_input_states(AclEditor& editor, bool busy) { editor.busy = busy; }

// A draft loaded anew (or confirmed) starts without selections, cursors or account lookups.
void reset_editor_view(AclEditor& editor) {
  editor.selected_rule.reset();
  editor.selected_group.reset();
  editor.pending_lookup.reset();
  editor.pending_lookup_text.clear();
  editor.ui.lookup_slot.reset();
  editor.ui.resolutions = {};
  editor.ui.member_cursors = {};
}

SessionCommand save_command(const core::admin::AclSnapshot& acl) {
  command::SaveAcl save;
  save.channel = acl.channel_id;
  save.inherit_acls = acl.inherit_acls;
  for (const auto& group : acl.groups) {
    save.groups.push_back({group.name, group.inherited, group.inherit, group.inheritable, group.add,
                           group.remove, group.inherited_members});
  }
  for (const auto& rule : acl.acls) {
    save.rules.push_back({rule.group, rule.user_id, rule.grant, rule.deny, rule.apply_here,
                          rule.apply_subs, rule.inherited});
  }
  return save;
}

// Starts the check that the server's ACL is still the one the draft was loaded from.
void start_save_check(Desktop& d, AclEditor& editor, std::uint32_t channel,
                      ui::Context<Desktop>& cx) {
  const std::uint64_t query = next_query_number();
  if (!core::admin::begin_request(editor.model, query, core::admin::AclRequestMode::SaveCheck)) {
    return;
  }
  auto queued = acl_editor::enqueue_query(d, editor.generation, channel, query);
  if (!queued) {
    core::admin::abandon_pending_load(editor.model, query);
    editor.model.status = queued.error();
    return;
  }
  // Like every query of the editor, it is given up after its time-out.
  editor.busy = true;
  acl_editor::arm_query_timeout(d, query, cx);
}

void apply_channel_type(Desktop& d, AclEditor& editor, const model::ServerEntry& entry,
                        std::uint32_t channel, ChannelTypeRequest request,
                        ui::Context<Desktop>& cx) {
  if (pending_query(editor) || editor.saving || !editor.model.draft) return;
  const core::admin::AclSnapshot rules = core::admin::snapshot_rules(*editor.model.draft);
  bool registered = false;
  std::uint32_t account = 0;
  std::string hash;
  if (entry.own_session) {
    if (auto own = entry.users.find(*entry.own_session); own != entry.users.end()) {
      registered = own->second.registered_id.has_value();
      account = own->second.registered_id.value_or(0);
      hash = own->second.hash.value_or("");
    }
  }
  if (!core::admin::is_admin_member(rules, registered, account, hash)) {
    editor.model.status_is_error = true;
    editor.model.status = std::string(kNotChannelOwner);
    return;
  }
  auto set = core::admin::set_access_mode(*editor.model.draft, request.mode, request.password);
  if (!set) {
    editor.model.status_is_error = true;
    editor.model.status = set.error().message();
    return;
  }
  editor.changed = true;
  start_save_check(d, editor, channel, cx);
}

// The model keeps the connection's last ACL answer on the server entry; the editor correlates
// the Desktop's copy of it by query number.
void store_model_acl_reply(Desktop& d, std::size_t row) {
  const auto& result = d.client.servers[row].acl_reply;
  if (!result) return;
  core::admin::AclReply reply{result->query, {}};
  if (const auto* report = std::get_if<session::connection::AclReport>(&result->result)) {
    reply.acl = session::connection::acl_snapshot(*report);
  } else {
    reply.acl = std::get<std::string>(result->result);
  }
  d.acl_replies[d.client.servers[row].id] = std::move(reply);
}

void correlate_acl_reply(Desktop& d, AclEditor* editor, std::uint64_t generation, std::size_t row,
                         std::uint64_t query, ui::Context<Desktop>& cx) {
  const std::string server_id = d.client.servers[row].id;
  const auto slot = d.acl_replies.find(server_id);
  if (slot == d.acl_replies.end() || slot->second.request_id != query) return;
  // The server entry keeps its reply; accepting it clears the editor's pending query, so a
  // later update does not apply it again.
  core::admin::AclReply reply = slot->second;
  if (!editor_still(d, editor) || editor->generation != generation) return;
  const auto channel = current_editor(d)->channel;

  editor->query_timeout = {};
  std::vector<log::Field> fields = {{"token", std::to_string(generation)},
                                    {"request", std::to_string(query)}};
  if (const auto* error = std::get_if<std::string>(&reply.acl)) fields.push_back({"error", *error});
  log::debug(acl_editor::kLogTarget, "apply correlated ACL draft response", fields);

  std::optional<core::admin::AclSnapshot> update =
      core::admin::accept_reply(editor->model, std::move(reply));
  const bool failed = editor->model.status_is_error;
  if (failed) {
    editor->leave_after_reload = false;
  } else if (!update) {
    reset_editor_view(*editor);
    // The rows added through "Add someone" live in the view's record; a new draft has none.
    if (auto view = acl_editor::editor_record(cx.app()); view->editor == generation) {
      view->subjects.clear();
    }
  }
  sync_input_states(*editor, update.has_value());
  editor->changed = editor->model.draft && core::admin::is_modified(*editor->model.draft);
  if (d.calls.recompute_effect_summary) d.calls.recompute_effect_summary(*editor);

  if (!update && editor->leave_after_reload && !editor->changed && !failed) {
    std::optional<WaitingNavigation> navigation = std::move(editor->waiting_navigation);
    d.dialog.reset();  // the editor goes with it
    d.waiting_navigation = std::move(navigation);
    cx.notify();
    return;
  }
  if (failed) editor->pending_channel_type.reset();
  if (editor_still(d, editor)) {
    std::optional<ChannelTypeRequest> type = std::exchange(editor->pending_channel_type, {});
    if (type) {
      apply_channel_type(d, *editor, d.client.servers[row], channel, std::move(*type), cx);
    }
  }

  if (!update) return;
  const std::uint64_t verify = next_query_number();
  if (!editor_still(d, editor)) return;
  if (!core::admin::begin_request(editor->model, verify, core::admin::AclRequestMode::Verify)) {
    return;
  }
  auto sent = acl_editor::send_query(d, generation, save_command(*update));
  if (sent) sent = acl_editor::enqueue_query(d, generation, channel, verify);
  if (sent) {
    // A verification that never answers is given up like any other query.
    acl_editor::arm_query_timeout(d, verify, cx);
  } else {
    const auto found = current_editor(d);
    if (!found) return;
    core::admin::abandon_pending_load(found->editor->model, verify);
    sync_input_states(*found->editor, false);
    found->editor->model.status = sent.error();
  }
}

void follow_editor(Desktop& d, ui::Context<Desktop>& cx) {
  if (!d.dialog || !std::holds_alternative<dialog::ChannelPermissions>(d.dialog->kind)) return;
  const auto current = current_editor(d);
  if (!current) return;
  AclEditor* editor = current->editor;
  const std::uint64_t generation = editor->generation;
  const std::optional<std::uint64_t> query = pending_query(*editor);
  if (d.calls.apply_account_lookups) d.calls.apply_account_lookups(d, generation, current->row, cx);
  if (d.calls.collect_subchannel_replies) {
    d.calls.collect_subchannel_replies(d, generation, current->row);
  }
  if (d.calls.advance_subchannel_check) d.calls.advance_subchannel_check(d, generation);
  if (query) {
    store_model_acl_reply(d, current->row);
    correlate_acl_reply(d, editor, generation, current->row, *query, cx);
  }
}

// ---- Desktop outcomes ----

void apply_identity(Desktop& d, IdentityOutcome outcome) {
  if (auto* error = std::get_if<std::string>(&outcome.result)) {
    // Only the identity views' error line shows it, and the next status reply takes it away.
    d.identity_error = std::move(*error);
    return;
  }
  auto& reply = std::get<CryptoReply>(outcome.result);
  if (auto* status = std::get_if<crypto_reply::Status>(&reply)) {
    if (!status->recoverable) d.recovery_key.reset();
    d.identity_status = std::move(status->identity);
    d.recoverable = status->recoverable;
    d.identity_error.reset();
  } else if (auto* key = std::get_if<crypto_reply::RecoveryKey>(&reply)) {
    // Only the open settings show it, and only as the answer to the press still waiting:
    // closing them or "I wrote it down" forgot the key, and a late answer must not bring it back.
    if (d.settings_open && d.recovery_key_asked) {
      d.recovery_key = SecretText(std::move(key->key));
      d.recovery_key_asked = false;
    } else {
      const SecretText dropped(std::move(key->key));
    }
  }
}

std::optional<std::string> contact_name(const model::ServerEntry& entry, std::uint32_t account) {
  for (const auto& [session, user] : entry.users) {
    if (user.registered_id == account) return user.name;
  }
  return std::nullopt;
}

std::string contact_alarm(const model::ServerEntry& entry, const trust_report::Contact& contact) {
  const auto name = contact_name(entry, contact.account);
  if (contact.verified) {
    return name ? fmt::format(
                      "{}'s identity changed, and you had verified them. Open their "
                      "profile and compare safety numbers before you trust it.",
                      *name)
                : std::string(
                      "A verified contact's identity changed. Open their profile and "
                      "compare safety numbers before you trust it.");
  }
  return name ? fmt::format("{}'s identity changed. Their profile shows the new safety number.",
                            *name)
              : std::string(
                    "A contact's identity changed. Their profile shows the new safety "
                    "number.");
}

void apply_trust(Desktop& d, TrustOutcome outcome) {
  const auto row = model::find_server_row(d.client.servers, outcome.server_id, outcome.generation);
  if (!row || !outcome.report) return;
  model::ServerEntry& entry = d.client.servers[*row];
  TrustReport& report = *outcome.report;
  if (const auto* own = std::get_if<trust_report::OwnIdentity>(&report)) {
    d.identity_status = own->identity;
  }
  const auto found = d.server_trust.find(outcome.server_id);
  if (found == d.server_trust.end()) return;
  ServerTrust& trust = found->second;
  const bool had_reason = trust.alarm_reason.has_value();
  std::optional<std::string> alarm;

  if (auto* own = std::get_if<trust_report::OwnIdentity>(&report)) {
    if (!own->identity.lines.empty() && !own->identity.lines.front().alarm.empty()) {
      trust.alarm_reason = own->identity.lines.front().alarm;
    }
    trust.own_identity = std::move(own->identity);
  } else if (auto* note = std::get_if<trust_report::Note>(&report)) {
    trust.note = std::move(note->text);
  } else if (auto* log_state = std::get_if<trust_report::Log>(&report)) {
    if (log_state->state.kind == LogState::Kind::Contradiction) {
      trust.alarm_reason = log_state->state.detail;
      alarm = fmt::format(fmt::runtime(kLogContradictionAlarm), log_state->state.detail);
    }
    trust.log = std::move(log_state->state);
  } else if (auto* audit = std::get_if<trust_report::Audit>(&report)) {
    if (audit->state.kind == AuditState::Kind::Message) {
      trust.alarm_reason = audit->state.text;
      alarm = audit->state.text;
    } else if (audit->state.kind == AuditState::Kind::Contradiction) {
      trust.alarm_reason = audit->state.text;
      alarm = fmt::format(fmt::runtime(kAuditContradictionAlarm), audit->state.text);
    }
    trust.audit = std::move(audit->state);
  } else if (auto* contact = std::get_if<trust_report::Contact>(&report)) {
    trust.contacts[contact->account] = contact->key;
    trust.pending_contact_checks.erase(contact->account);
    const auto old = trust.contact_identities.find(contact->key);
    const bool was_changed = old != trust.contact_identities.end() &&
                             old->second.state == ContactIdentity::State::Changed;
    if (contact->identity.state == ContactIdentity::State::Changed && !was_changed) {
      alarm = contact_alarm(entry, *contact);
    }
    trust.contact_identities[contact->key] = contact->identity;
  }

  if (alarm) model::set_server_status(entry, *alarm);
  if (!had_reason && trust.alarm_reason && !d.dialog) {
    d.dialog = Dialog{capture_origin(entry), dialog::IdentityAlarm{*row}};
  }
}

void apply_session(Desktop& d, SessionOutcome outcome) {
  model::ServerEntry* entry = entry_of(d, outcome.server_id, outcome.generation);
  if (entry == nullptr || !outcome.report) return;
  SessionReport& report = *outcome.report;
  if (auto* peer = std::get_if<0>(&report)) {
    if (!peer->session) return;
    if (!peer->texts.empty()) model::set_server_status(*entry, peer->texts.back());
    if (auto trust = d.server_trust.find(outcome.server_id); trust != d.server_trust.end()) {
      trust->second.peer_identities[*peer->session] = std::move(peer->peer);
    }
  } else if (const auto* status = std::get_if<4>(&report)) {
    model::set_server_status(*entry, status->text);
  } else if (const auto* later = std::get_if<7>(&report)) {
    model::set_server_status(*entry, later->text);
  }
}

// The per-session choices of users no live connection has any more are dropped, after each
// update: a leave and a join that gives the session number again can share a batch. The saved,
// text-keyed volumes and mutes stay: they outlive every connection. True when one went.
bool drop_departed_session_choices(Desktop& d) {
  if (d.session_volumes.empty() && d.session_mutes.empty()) return false;
  const auto present = [&](std::uint64_t key) {
    const auto session = static_cast<std::uint32_t>(key);
    return std::any_of(
        d.client.servers.begin(), d.client.servers.end(), [&](const model::ServerEntry& entry) {
          return entry.users.contains(session) && session_user_key(entry, session) == key;
        });
  };
  const auto dropped =
      std::erase_if(d.session_volumes, [&](const auto& item) { return !present(item.first); }) +
      std::erase_if(d.session_mutes, [&](std::uint64_t key) { return !present(key); });
  return dropped != 0;
}

}  // namespace

std::uint64_t monotonic_ms(Clock::time_point now) {
  static const Clock::time_point base = clock::steady_now();
  if (now <= base) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t session_user_key(const model::ServerEntry& entry, std::uint32_t session) {
  // Generations are unique across the runtime's connections, so the pair names one user.
  return (entry.generation << 32) | session;
}

namespace {

std::string recovery_status_text(const ipc::records::crypto::reply::Status& status) {
  if (!status.identity) {
    return "Your identity and its recovery key are created when you first connect to a Marvek "
           "server.";
  }
  if (status.recovery_key_pending) {
    return "Your recovery key restores this identity on a new device. Write it down.";
  }
  if (status.keystore_flag) return "Recoverable with your recovery key.";
  return "No recovery key: losing this device means a new identity, which your contacts see as a "
         "change.";
}

IdentityOutcome identity_outcome(client::native::CryptoOutcome&& outcome) {
  namespace reply = ipc::records::crypto::reply;
  if (auto* text = std::get_if<std::string>(&outcome)) return IdentityOutcome{std::move(*text)};
  auto& answer = std::get<ipc::records::crypto::CryptoReply>(outcome);
  if (const auto* status = std::get_if<reply::Status>(&answer)) {
    // "Show recovery key" is offered while the worker holds a key not yet written down.
    // The detail holds the fingerprint; each alarm is a line (label, server key, alarm).
    IdentityStatus identity{recovery_status_text(*status), {}, status->identity, 0};
    for (const auto& alarm : status->alarms) {
      identity.lines.push_back(IdentityLine{alarm.label, alarm.server_key, alarm.alarm});
    }
    return IdentityOutcome{
        CryptoReply{crypto_reply::Status{std::move(identity), status->recovery_key_pending}}};
  }
  if (auto* key = std::get_if<reply::RecoveryKey>(&answer)) {
    return IdentityOutcome{CryptoReply{crypto_reply::RecoveryKey{std::move(key->key)}}};
  }
  return IdentityOutcome{CryptoReply{crypto_reply::Other{}}};
}

// A local page that failed ends the open conversation's request without rows: the pane's latch
// keeps its loader from asking again at every frame, until the user scrolls.
void latch_failed_history(Desktop& d, const model::ClientUpdate& update) {
  if (!std::holds_alternative<model::update::LocalHistoryFailed>(update.value)) return;
  const auto at = locate_selected_conversation(d);
  if (at && d.client.servers[at->first].conversations[at->second].history_requesting) {
    d.conversation_pane.history_failed = true;
  }
}

// ---- Removed channels ----

// A channel conversation of a server, taken before an update that may remove channels.
struct ChannelConversation {
  std::string server;
  std::int32_t conversation = 0;
  friend auto operator<=>(const ChannelConversation&, const ChannelConversation&) = default;
};

// The channel conversations of the update's server when the update may remove some: the
// channel's removal, or the synchronisation dropping channels the server no longer has.
std::optional<std::vector<ChannelConversation>> channels_before(Desktop& d,
                                                                const model::ClientUpdate& update) {
  const auto* news = std::get_if<model::update::ServerEventUpdate>(&update.value);
  if (news == nullptr || (news->event.kind != model::ServerEventKind::ChannelRemoved &&
                          news->event.kind != model::ServerEventKind::Synchronised)) {
    return std::nullopt;
  }
  const model::ServerEntry* entry = entry_of(d, news->server_id, news->generation);
  if (entry == nullptr) return std::nullopt;
  std::vector<ChannelConversation> channels;
  for (const model::ConversationRecord& c : entry->conversations) {
    if (c.target.kind == model::ConversationTarget::Kind::Channel) {
      channels.push_back({entry->id, c.id});
    }
  }
  return channels;
}

// Those of `before` the update removed. Each is kept even when a channel takes its id again
// later in the batch: that is another channel.
void note_vanished(const Desktop& d, std::vector<ChannelConversation>&& before,
                   std::set<ChannelConversation>& vanished) {
  for (ChannelConversation& c : before) {
    const auto entry = std::find_if(d.client.servers.begin(), d.client.servers.end(),
                                    [&](const model::ServerEntry& e) { return e.id == c.server; });
    if (entry == d.client.servers.end()) continue;
    const model::ConversationRecord* now = entry->find_conversation(c.conversation);
    if (now == nullptr || now->target.kind != model::ConversationTarget::Kind::Channel) {
      vanished.insert(std::move(c));
    }
  }
}

// What the desktop kept under a removed channel's conversation goes, so that none of it turns up
// in the next channel to take its id. The user's unsent text in a selected one is not lost: it
// goes along to the conversation shown instead.
void forget_vanished_channels(Desktop& d, const std::set<ChannelConversation>& vanished,
                              ui::Context<Desktop>& cx) {
  std::optional<std::string> selected_text;
  for (const ChannelConversation& c : vanished) {
    if (std::any_of(d.outgoing_queue.begin(), d.outgoing_queue.end(),
                    [&](const compose::PendingSend& p) {
                      return p.server_key == c.server && p.conversation == c.conversation;
                    })) {
      for (model::ServerEntry& e : d.client.servers) {
        if (e.id == c.server) model::set_server_status(e, kConversationRemoved);
      }
    }
    if (d.client.selected_server == c.server && d.client.selected_conversation == c.conversation) {
      if (d.editing && d.editing->replaced_draft) {
        selected_text = std::move(*d.editing->replaced_draft);
      } else {
        selected_text = d.composer ? d.composer.read(cx.app()).text() : std::string{};
      }
    }
    forget_conversations(
        d, c.server, [&](std::int32_t conversation) { return conversation == c.conversation; }, cx);
  }
  if (selected_text) replace_vanished_conversation(d, std::move(*selected_text), cx);
}

}  // namespace

EventOutcome event_outcome(ClientEvent&& event) {
  model::ClientOutcome outcome = model::classify_client_event(std::move(event));
  if (auto* update = std::get_if<model::ClientUpdate>(&outcome)) return std::move(*update);
  // Client event 1 from a crypto request of the desktop's own.
  if (auto* pump = std::get_if<model::PumpEventRecord>(&outcome);
      pump != nullptr && pump->record && pump->record->crypto) {
    return identity_outcome(std::move(*pump->record->crypto));
  }
  return NoOutcome{};
}

void apply_client_events(Desktop& d, std::vector<ClientEvent>&& batch, ui::Context<Desktop>& cx) {
  keep_user_details(d);
  model::expire_timed_state(d.client, monotonic_ms(now_of(d)));
  std::set<ChannelConversation> vanished;
  bool choices_dropped = false;

  for (ClientEvent& event : batch) {
    if (event.history && search::apply_search_page(d, *event.history, cx)) continue;
    (void)take_server_render(d, event);
    if (event.preview && d.calls.apply_preview_result) {
      d.calls.apply_preview_result(d, std::move(*event.preview));
    }
    EventOutcome outcome = d.calls.classify_event ? d.calls.classify_event(std::move(event))
                                                  : event_outcome(std::move(event));
    if (auto* update = std::get_if<model::ClientUpdate>(&outcome)) {
      log_model_update(*update);
      end_voice_target_label(d, *update);
      latch_failed_history(d, *update);
      auto channels = channels_before(d, *update);
      model::apply_message_update(d.client, std::move(*update));
      if (channels) note_vanished(d, std::move(*channels), vanished);
      choices_dropped = drop_departed_session_choices(d) || choices_dropped;
      revalidate_dialog_origin(d);
      check_pending_channel_open(d);
      follow_editor(d, cx);
    } else if (auto* identity = std::get_if<IdentityOutcome>(&outcome)) {
      apply_identity(d, std::move(*identity));
    } else if (auto* trust = std::get_if<TrustOutcome>(&outcome)) {
      apply_trust(d, std::move(*trust));
    } else if (auto* session = std::get_if<SessionOutcome>(&outcome)) {
      apply_session(d, std::move(*session));
    }
  }
  batch.clear();

  model::finish_event_batch(d.client);
  if (!vanished.empty()) forget_vanished_channels(d, vanished, cx);
  // The runtime applies its own copy: a session number given again after a reconnect or a
  // departure would otherwise inherit the old user's volume and mute there.
  if (drop_departed_session_choices(d) || choices_dropped) publish_session_choices(d);
  if (d.calls.drain_connection_notices) d.calls.drain_connection_notices(d, cx);
  if (d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
  if (d.calls.spawn_typing_task) d.calls.spawn_typing_task(d, cx);
  if (d.calls.send_composed_message) d.calls.send_composed_message(d, cx);
  if (d.calls.check_call_link) d.calls.check_call_link(d);
  if (d.calls.sync_call_presence) d.calls.sync_call_presence(d, cx);
}

}  // namespace marvek::desktop::state
