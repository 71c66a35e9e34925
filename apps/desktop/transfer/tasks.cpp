/*
 * Runs the parts of file transfer that must wait for something: a save dialog, a timer, updates of
 * a running transfer, or the conversation that command-line files are meant for. Each wait is a
 * coroutine that holds the desktop weakly and returns to it through app.update, where an ordinary
 * function applies the outcome. Chosen paths go to the transfer entries when the desktop has them,
 * and otherwise to the functions in transfer_tasks.calls. Tasks are detached and end by
 * themselves, except the offer-notice timer, whose slot in the desktop's state keeps a second one
 * from starting.
 */
#include "transfer/tasks.hpp"

#include <algorithm>
#include <utility>

#include "attachments/attach.hpp"
#include "base/unicode.hpp"
#include "client/chat/checks.hpp"
#include "transfer/downloads.hpp"
#include "transfer/offers.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::transfer {

namespace {

using client::client::ServerEntry;
using Connection = ServerEntry::Connection;

// Returns a pointer into the server list, valid only until that list changes, or null for an
// unknown id.
const ServerEntry* find_server(const state::Desktop& d, std::string_view key) {
  for (const ServerEntry& e : d.client.servers) {
    if (e.id == key) return &e;
  }
  return nullptr;
}

void set_status(state::Desktop& d, std::string text) {
  d.status_message = state::StatusMessage{std::move(text)};
}

// Files that are not staged are passed on too, with their flag, and the deletion is left to
// discard_staged to decide. The size is given as 0 because an OfferedFile carries none.
void discard(const std::vector<OfferedFile>& files) {
  for (const OfferedFile& f : files) {
    attachments::discard_staged(attachments::FileAttachment{f.name, f.path, 0, f.staged});
  }
}

}  // namespace

void offer_files(state::Desktop& d, const attachments::Target& target,
                 std::vector<OfferedFile> files, ui::Context<state::Desktop>& cx) {
  // An installed handler takes over completely, including the files, so nothing below may touch
  // them afterwards.
  if (d.calls.offer_files) {
    d.calls.offer_files(d, target, std::move(files), cx);
    return;
  }
  const ServerEntry* server = find_server(d, target.first);
  // Encryption is tested before the connection: an encrypted server that is still connecting gets
  // the encryption message, since waiting for the connection would not help.
  if (server != nullptr && server->e2ee) {
    set_status(d, std::string(kOffersEncrypted));
  } else if (server == nullptr || server->connection != Connection::Connected) {
    set_status(d, std::string(kConnectBeforeOffering));
  } else {
    // Reached with a connected, unencrypted server when no handler is installed.
    set_status(d, std::string(kOffersUnavailable));
  }
  // No offer was made that could own the staged copies, so they are let go here.
  discard(files);
  cx.notify();
}

// The order of the tests decides: a missing result means no answer, an error wins over a path, and
// a result with neither is a dialog that was closed.
SaveAnswer save_answer_of(std::optional<ui::PickedPath> picked) {
  if (!picked) return save_answer::NoAnswer{};
  if (picked->error) return save_answer::Failed{std::move(*picked->error)};
  if (!picked->path) return save_answer::Closed{};
  return save_answer::Chosen{std::move(*picked->path)};
}

void apply_save_path(state::Desktop& d, SaveAnswer answer, std::uint64_t transfer_id,
                     ui::Context<state::Desktop>& cx) {
  if (auto* failed = std::get_if<save_answer::Failed>(&answer)) {
    set_status(d, std::string(kSaveDialogFailed) + failed->text);
  } else if (auto* chosen = std::get_if<save_answer::Chosen>(&answer)) {
    if (auto entries = transfer_entries(d)) {
      compose::resave_at_chosen_place(d, entries, transfer_id, std::move(chosen->path), cx);
    } else if (d.transfer_tasks.calls.continue_save) {
      d.transfer_tasks.calls.continue_save(d, std::move(chosen->path), transfer_id);
    }
  } else {
    // Returns before the notify, as there is nothing new to draw.
    return;  // closed, or no answer: nothing changes
  }
  cx.notify();
}

// The counterpart of apply_save_path for an offer not yet being downloaded: a chosen path starts
// the download, a dialog error goes to the status line, and anything else leaves the desktop as it
// was.
void apply_download_target(state::Desktop& d, SaveAnswer answer,
                           core::message_text::FileOffer offer, OfferMessageKey key,
                           ui::Context<state::Desktop>& cx) {
  if (auto* failed = std::get_if<save_answer::Failed>(&answer)) {
    set_status(d, std::string(kSaveDialogFailed) + failed->text);
  } else if (auto* chosen = std::get_if<save_answer::Chosen>(&answer)) {
    if (auto entries = transfer_entries(d)) {
      // Worked out before the call below, which moves the path away; as an argument there it might
      // read a path already emptied.
      const bool replace = compose::replace_confirmed(chosen->path);
      start_download(d, entries, transfer_host(d), std::move(key), std::move(offer),
                     std::move(chosen->path), cx, replace);
    } else if (d.transfer_tasks.calls.start_download) {
      d.transfer_tasks.calls.start_download(d, std::move(chosen->path), std::move(offer));
    }
  } else {
    return;
  }
  cx.notify();
}

ui::Task<void> save_received_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  ui::PathReceiver answer, std::uint64_t transfer_id) {
  // The desktop may close while the dialog is open; the update then has no effect and the answer
  // is dropped.
  std::optional<ui::PickedPath> picked = co_await std::move(answer);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    apply_save_path(d, save_answer_of(std::move(picked)), transfer_id, cx);
  });
}

ui::Task<void> download_target_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                    ui::PathReceiver answer,
                                    std::shared_ptr<const core::message_text::FileOffer> offer,
                                    std::shared_ptr<const OfferMessageKey> key) {
  std::optional<ui::PickedPath> picked = co_await std::move(answer);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    // Offer and key are shared as const, so they are copied into the call, not moved.
    apply_download_target(d, save_answer_of(std::move(picked)), *offer, *key, cx);
  });
}

void choose_save_path(state::Desktop&, std::uint64_t transfer_id, std::string_view name,
                      const std::filesystem::path& downloads, ui::Context<state::Desktop>& cx) {
  // The name is turned into a usable file name first, as the picker proposes it inside the
  // downloads folder.
  ui::SavePickerOptions options{downloads, core::message_text::safe_file_name(name)};
  ui::PathReceiver answer = cx.app().prompt_for_new_path(options);
  // The closure is mutable because it gives the answer away to the task, so it can be run only
  // once.
  cx.spawn([answer = std::move(answer), transfer_id](ui::WeakEntity<state::Desktop> weak,
                                                     ui::AsyncApp app) mutable {
      return save_received_task(std::move(weak), app, std::move(answer), transfer_id);
    }).detach();
  cx.notify();
}

// With a target the download starts at once and the caller's replace flag counts. Without one a
// dialog is opened and the flag is not used: apply_download_target works it out from the path the
// user picks.
void download_offer(state::Desktop& d, core::message_text::FileOffer offer, OfferMessageKey key,
                    std::optional<std::filesystem::path> target,
                    const std::filesystem::path& downloads, ui::Context<state::Desktop>& cx,
                    bool replace) {
  if (target) {
    if (auto entries = transfer_entries(d)) {
      start_download(d, entries, transfer_host(d), std::move(key), std::move(offer),
                     std::move(*target), cx, replace);
    } else if (d.transfer_tasks.calls.start_download) {
      d.transfer_tasks.calls.start_download(d, std::move(*target), std::move(offer));
    }
    cx.notify();
    return;
  }
  // Has to come before the offer is moved into shared ownership below, as it reads the offer's
  // name.
  ui::SavePickerOptions options{downloads, core::message_text::safe_file_name(offer.name)};
  ui::PathReceiver answer = cx.app().prompt_for_new_path(options);
  auto held = std::make_shared<const core::message_text::FileOffer>(std::move(offer));
  auto held_key = std::make_shared<const OfferMessageKey>(std::move(key));
  cx.spawn([answer = std::move(answer), held, held_key](ui::WeakEntity<state::Desktop> weak,
                                                        ui::AsyncApp app) mutable {
      return download_target_task(std::move(weak), app, std::move(answer), held, held_key);
    }).detach();
  cx.notify();
}

namespace {

ui::Task<void> offer_notice_timer_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                       ui::Duration delay) {
  // A zero or negative delay skips the sleep and goes straight to firing.
  if (delay > ui::Duration::zero()) co_await ui::sleep_for(delay);
  (void)app.update(desktop, [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    fire_offer_notice_timer(d, cx);
  });
}

}  // namespace

void schedule_offer_notices(state::Desktop& d, ui::Duration delay,
                            ui::Context<state::Desktop>& cx) {
  auto& slot = d.transfer_tasks.offer_notice_timer;
  // A timer still running is kept with its own delay: when one is waiting for 5 s, a request for 0
  // s does not bring it forward.
  if (slot.valid() && !slot.done()) return;
  slot = cx.spawn([delay](ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) {
    return offer_notice_timer_task(std::move(weak), app, delay);
  });
}

// The slot is emptied before the notices are posted; with this unfinished task still in it,
// schedule_offer_notices would take it for a pending timer and start none.
void fire_offer_notice_timer(state::Desktop& d, ui::Context<state::Desktop>& cx) {
  // The running task is this one: emptying the slot lets it finish, then frees it.
  d.transfer_tasks.offer_notice_timer = {};
  if (d.transfer_tasks.calls.post_offer_notices) d.transfer_tasks.calls.post_offer_notices(d);
  cx.notify();
}

ui::Task<void> entry_update_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                 std::uint64_t transfer_id,
                                 std::shared_ptr<sync::Receiver<TransferUpdate>> updates) {
  for (;;) {
    std::optional<TransferUpdate> update = co_await ui::recv(*updates);
    // No update means that the sending side has closed and the queue is drained: the normal end of
    // the task.
    if (!update) co_return;
    auto applied = app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      if (d.transfer_tasks.calls.apply_transfer_update) {
        d.transfer_tasks.calls.apply_transfer_update(d, transfer_id, std::move(*update));
      }
      // Redraws after each update, whether or not a handler is set.
      cx.notify();
    });
    // The desktop is gone, so reading further updates would serve no one.
    if (!applied) co_return;
  }
}

void spawn_entry_task(state::Desktop&, std::uint64_t transfer_id,
                      sync::Receiver<TransferUpdate> updates, ui::Context<state::Desktop>& cx) {
  // Closure and coroutine share one receiver, which lives until the task ends.
  auto held = std::make_shared<sync::Receiver<TransferUpdate>>(std::move(updates));
  cx.spawn([transfer_id, held](ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) {
      return entry_update_task(std::move(weak), app, transfer_id, held);
    }).detach();
}

namespace {

// Where the files given with --offer go. With a start-up link, only to its server, in the
// conversation open there (or last open there, when the user looks elsewhere); else to the open
// conversation.
std::optional<attachments::Target> command_line_target(const state::Desktop& d) {
  if (!d.startup_link) {
    if (!d.client.selected_server) return std::nullopt;
    return attachments::Target{*d.client.selected_server, d.client.selected_conversation};
  }
  // Before the link has opened there is no target, even if another server is selected, so its
  // files cannot end up there.
  if (d.startup_link->stage != state::StartupLink::Stage::Opened) return std::nullopt;
  const std::string& id = d.startup_link->server_id;
  const auto last = d.last_conversations.find(id);
  // A remembered conversation is not enough: its server must still be in the list.
  if (find_server(d, id) == nullptr || last == d.last_conversations.end()) return std::nullopt;
  return attachments::Target{id, last->second};
}

// The link's channel path or share token is still to be followed: until then its server's root
// would take the offers meant for the link's channel.
bool link_still_opening(const state::Desktop& d, const ServerEntry& server) {
  // Any one of several signs counts as still opening: a channel path not yet followed, a share
  // request, a conversation waiting to be opened, or a share being redeemed on this server.
  if (!server.pending_channel_path.empty() || server.share_request) return true;
  if (d.pending_open_conversation && d.pending_open_conversation->server_id == server.id) {
    return true;
  }
  return std::ranges::any_of(d.client.pending_shares, [&](const auto& pending) {
    return pending.second.kind == client::client::PendingShare::Kind::Redeem &&
           pending.second.server_id == server.id;
  });
}

// The start-up link opened nothing, and so never will: its dialog closed without adding the
// link's server, the link was refused, or its server was removed.
bool startup_link_lost(const state::Desktop& d) {
  if (!d.startup_link) return false;
  // While the link is in its dialog stage, it lives only as long as the open server dialog still
  // carries a link target marked as the start-up one.
  if (d.startup_link->stage == state::StartupLink::Stage::Dialog) {
    return !d.server_dialog || !d.server_dialog->link_target ||
           !d.server_dialog->link_target->startup;
  }
  // In any other stage, having no target means lost: the link is not opened, its server is gone,
  // or no conversation is remembered for it.
  return !command_line_target(d);
}

}  // namespace

// Ready means connected, with nothing of the link left to follow, and with the user's own channel
// being the target conversation. A direct conversation therefore never counts as ready, and the
// caller's polling has to run out first.
bool offer_target_ready(const state::Desktop& d) {
  const std::optional<attachments::Target> target = command_line_target(d);
  if (!target) return false;
  const ServerEntry* server = find_server(d, target->first);
  if (server == nullptr || server->connection != Connection::Connected) return false;
  if (d.startup_link && link_still_opening(d, *server)) return false;
  const auto* conversation = server->find_conversation(target->second);
  const auto channel = client::chat::own_channel(*server);
  return conversation != nullptr &&
         conversation->target.kind == client::client::ConversationTarget::Kind::Channel &&
         channel && *channel == conversation->target.id;
}

// "/tmp/a.txt" gets the name "a.txt", while "/tmp/" and "a/.." get an empty one. Such paths still
// yield a record, so they are not dropped here without a word.
std::vector<OfferedFile> command_line_records(const std::vector<std::filesystem::path>& paths) {
  std::vector<OfferedFile> out;
  for (const auto& path : paths) {
    // The last component only when it is a normal one ("/" and "a/.." have none).
    const std::filesystem::path last = path.filename();
    std::string name;
    if (!last.empty() && last != "." && last != "..") {
      // Only the shown name is converted; the path keeps its original bytes, so the file can still
      // be found.
      name = unicode::to_valid_utf8(last.string());  // as a name is shown
    }
    // Marked as not staged, because these are the user's own files and must outlive the offer.
    out.push_back({std::move(name), path, false});
  }
  return out;
}

void offer_command_line_files(state::Desktop& d, std::vector<OfferedFile> files,
                              ui::Context<state::Desktop>& cx) {
  if (files.empty()) return;
  // Looked up afresh, since the selection or the link may have changed since the last poll.
  // Readiness is not asked again: after a timeout offer_files itself reports what is in the way.
  std::optional<attachments::Target> target = command_line_target(d);
  if (target) {
    offer_files(d, *target, std::move(files), cx);
  } else if (d.startup_link) {
    // Never into another conversation: the files are for the link's. A refusal of the link
    // itself stays in the status line above this one.
    if (d.status_message && !d.status_message->text.empty()) {
      d.status_message->text += '\n';
      d.status_message->text += kStartupLinkOpenedNothing;
    } else {
      set_status(d, std::string(kStartupLinkOpenedNothing));
    }
    discard(files);
    cx.notify();
  }
}

ui::Task<void> command_line_offer_task(
    ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
    std::shared_ptr<const std::vector<std::filesystem::path>> paths) {
  std::uint32_t polls = 0;
  bool ready = false;
  // Ends when the target is ready, when the link is lost, or after kOfferPolls rounds; in all
  // three cases the files are then handed on. The sleep comes first, so even a ready target waits
  // for one interval.
  while (!ready && polls < kOfferPolls) {
    ++polls;
    co_await ui::sleep_for(kOfferPollInterval);
    // A start-up link that opened nothing ends the wait: its files are dropped at once.
    auto asked = app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>&) {
      // Both outcomes end the wait alike; offer_command_line_files tells them apart, as a lost
      // link leaves it without a target.
      return offer_target_ready(d) || startup_link_lost(d);
    });
    // An empty result means the desktop has closed, unlike a false one, which asks for another
    // round.
    if (!asked) co_return;
    ready = *asked;
  }
  std::vector<OfferedFile> records = command_line_records(*paths);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    offer_command_line_files(d, std::move(records), cx);
  });
}

void spawn_command_line_offers(state::Desktop&, std::vector<std::filesystem::path> paths,
                               ui::Context<state::Desktop>& cx) {
  if (paths.empty()) return;
  // The paths are shared as const, so the task can read them after this call has returned.
  auto held = std::make_shared<const std::vector<std::filesystem::path>>(std::move(paths));
  cx.spawn([held](ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) {
      return command_line_offer_task(std::move(weak), app, held);
    }).detach();
}

}  // namespace marvek::desktop::transfer
