#include "compose/completions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "attachments/attach.hpp"
#include "base/unicode.hpp"
#include "compose/records.hpp"
#include "core/message_text.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::compose {

namespace {

OfferEntry* find_offer(TransferEntries& entries, std::uint64_t id) {
  for (OfferEntry& o : entries.offers) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

DownloadEntry* find_download(TransferEntries& entries, std::uint64_t id) {
  for (DownloadEntry& e : entries.downloads) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Closing the control channel is how the worker's session learns that we are done.
void close_control(std::optional<ControlSender>& control) { control.reset(); }

void stop_worker(std::optional<ControlSender>& control) {
  if (control) (void)control->try_send(ipc::transfer::request::Stop{});
  close_control(control);
}

void discard_file(OfferEntry& offer) {
  if (offer.file) attachments::discard_staged(*offer.file);
  offer.file.reset();
}

// An offer that failed before it had a code offered nothing.
void give_file_back(state::Desktop& d, OfferEntry& offer) {
  if (!offer.file) return;
  give_back_unoffered(d, offer.conversation, std::move(*offer.file));
  offer.file.reset();
}

void queue_notice(state::Desktop& d, TransferEntries& entries, std::uint64_t id,
                  ui::Context<state::Desktop>& cx) {
  if (entries.hooks.queue_offer_notice) entries.hooks.queue_offer_notice(d, entries, id, cx);
}

void apply_to_offer(state::Desktop& d, TransferEntries& entries, OfferEntry& offer,
                    TransferUpdate update, ui::Context<state::Desktop>& cx) {
  const std::uint64_t id = offer.id;
  if (auto* code = std::get_if<update::Code>(&update)) {
    if (offer.ended || !core::message_text::parse_transfer_code(code->code)) return;
    offer.code = code->code;
    offer.codes.push_back(std::move(code->code));
    offer.file.reset();  // the offer task deletes a staged copy from now on
    if (offer.worker_error) offer.last_error.reset();
    offer.worker_error = false;
    queue_notice(d, entries, id, cx);
  } else if (auto* started = std::get_if<update::Started>(&update)) {
    if (offer.ended) return;
    offer.receivers[started->transfer] =
        ReceiverProgress{sanitize_name(started->name), 0, started->size};
    offer.last_error.reset();
    offer.worker_error = false;
  } else if (auto* progress = std::get_if<update::Progress>(&update)) {
    if (auto r = offer.receivers.find(progress->transfer); r != offer.receivers.end()) {
      r->second.done = progress->done;
      r->second.total = progress->total;
    }
  } else if (auto* finished = std::get_if<update::Finished>(&update)) {
    if (offer.receivers.erase(finished->transfer) > 0) ++offer.completed;
  } else if (auto* failed = std::get_if<update::Failed>(&update)) {
    if (failed->transfer) offer.receivers.erase(*failed->transfer);
    std::string text = sanitize_name(failed->message);
    offer.last_error = text;
    offer.worker_error = !failed->transfer;
    if (offer.codes.empty() && !offer.ended) end_offer(d, entries, id, std::move(text), cx);
  } else if (std::holds_alternative<update::Ended>(update)) {
    std::optional<std::string> error;
    if (offer.codes.empty()) error = std::string(kWorkerStopped);
    end_offer(d, entries, id, std::move(error), cx);
  }
}

void apply_to_download(DownloadEntry& entry, TransferUpdate update) {
  if (std::holds_alternative<download::Cancelled>(entry.state)) return;
  std::optional<DownloadState> next;
  if (auto* started = std::get_if<update::Started>(&update)) {
    next = download::Receiving{0, started->size};
  } else if (auto* progress = std::get_if<update::Progress>(&update)) {
    next = download::Receiving{progress->done, progress->total};
  } else if (auto* not_saved = std::get_if<update::NotSaved>(&update)) {
    next = download::SaveFailed{sanitize_name(not_saved->text)};
  } else if (auto* ended = std::get_if<update::Ended>(&update)) {
    if (ended->text) {
      next = download::Failed{sanitize_name(*ended->text)};
    } else {
      next = download::Saved{};
    }
  }
  if (!next) return;
  entry.state = std::move(*next);
  if (std::holds_alternative<download::Saved>(entry.state) ||
      std::holds_alternative<download::Failed>(entry.state) ||
      std::holds_alternative<download::SaveFailed>(entry.state)) {
    close_control(entry.control);
    entry.task = {};  // its own handle: the follower ends at its next wait
    entry.worker = {};
  }
}

ui::Task<void> follow_updates(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                              std::weak_ptr<TransferEntries> entries, std::uint64_t id,
                              std::shared_ptr<sync::Receiver<TransferUpdate>> updates) {
  for (;;) {
    std::optional<TransferUpdate> next = co_await ui::recv(*updates);
    if (!next) co_return;
    auto applied = app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      const auto held = entries.lock();
      if (!held) return false;
      apply_transfer_update(d, *held, id, std::move(*next), cx);
      return true;
    });
    if (!applied || !*applied) co_return;
  }
}

}  // namespace

TransferEntries::~TransferEntries() {
  // Told to stop, a worker gives back a code that waits for its receiver before it ends; dropped
  // with the program, it would leave the code to a receiver that meets nobody.
  for (OfferEntry& o : offers) {
    stop_worker(o.control);
    discard_file(o);
  }
  for (DownloadEntry& d : downloads) stop_worker(d.control);
  for (const DownloadEntry& d : downloads) {
    if (!std::holds_alternative<download::SaveFailed>(d.state)) continue;
    std::error_code ignored;
    std::filesystem::remove(d.partial, ignored);
  }
}

void apply_chooser_failure(state::Desktop& d, std::string_view error,
                           ui::Context<state::Desktop>& cx) {
  if (!d.client.selected_server) return;
  d.composer_notice = ComposerNotice{*d.client.selected_server, d.client.selected_conversation,
                                     std::string(attachments::kPickerFailed) + std::string(error)};
  cx.notify();
}

std::string sanitize_name(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < kSanitizedNameChars;) {
    const unicode::Decoded d = unicode::decode(text, at);
    at += d.size;
    if (d.scalar <= 0x1F || (d.scalar >= 0x7F && d.scalar <= 0x9F)) continue;
    unicode::append_utf8(out, d.scalar);
    ++kept;
  }
  return out;
}

void apply_transfer_update(state::Desktop& d, TransferEntries& entries, std::uint64_t id,
                           TransferUpdate update, ui::Context<state::Desktop>& cx) {
  if (OfferEntry* offer = find_offer(entries, id)) {
    apply_to_offer(d, entries, *offer, std::move(update), cx);
  } else if (DownloadEntry* entry = find_download(entries, id)) {
    apply_to_download(*entry, std::move(update));
  } else {
    return;
  }
  cx.notify();
}

void give_back_unoffered(state::Desktop& d, const attachments::Target& conversation,
                         attachments::Attachment attachment) {
  const auto* image = attachment.image();
  const auto* as_file =
      image != nullptr ? std::get_if<attachments::preparation::AsFile>(&image->state) : nullptr;
  const auto server =
      std::ranges::find(d.client.servers, conversation.first, &client::client::ServerEntry::id);
  if (server == d.client.servers.end() ||
      server->find_conversation(conversation.second) == nullptr) {
    attachments::discard_staged(attachment);
    return;
  }
  attachment.id = ++d.attachment_counter;
  auto& list = d.composer_attachments[conversation];
  // An image offered as a file was prepared as the original: the composer shows that choice
  // again, unless it holds other images prepared since by the choice it shows.
  const bool other_images = std::ranges::any_of(
      list, [](const attachments::Attachment& a) { return a.image() != nullptr; });
  if (as_file != nullptr && !other_images && !d.composer_send_options.contains(conversation)) {
    attachments::ImageOptions options = attachments::default_options(d);
    options.quality = attachments::kQualityOriginal;
    d.composer_send_options[conversation] = options;
  }
  list.insert(list.begin(), std::move(attachment));
}

void end_offer(state::Desktop& d, TransferEntries& entries, std::uint64_t id,
               std::optional<std::string> error, ui::Context<state::Desktop>& cx) {
  OfferEntry* offer = find_offer(entries, id);
  if (offer == nullptr || offer->ended) return;
  offer->ended = true;
  close_control(offer->control);
  offer->task = {};
  offer->worker = {};
  offer->receivers.clear();
  const bool announced = offer->announced;
  if (error) {
    d.composer_notice = ComposerNotice{offer->conversation.first, offer->conversation.second,
                                       fmt::format(kOfferFailed, offer->name, *error)};
    give_file_back(d, *offer);
    stop_transfer(d, entries, id, cx);
  }
  if (announced) queue_notice(d, entries, id, cx);
}

void stop_transfer(state::Desktop& d, TransferEntries& entries, std::uint64_t id,
                   ui::Context<state::Desktop>& cx) {
  if (OfferEntry* offer = find_offer(entries, id)) {
    stop_worker(offer->control);
    discard_file(*offer);
    if (offer->ended) return;
    offer->ended = true;
    offer->task = {};
    offer->worker = {};
    offer->receivers.clear();
    if (offer->announced) queue_notice(d, entries, id, cx);
  } else if (DownloadEntry* entry = find_download(entries, id)) {
    // The download task sees the worker's end and deletes its staging file itself.
    if (entry->cancelled) entry->cancelled->store(true);
    stop_worker(entry->control);
    entry->state = download::Cancelled{};
    entry->task = {};
  }
}

void stop_download_worker(TransferEntries& entries, std::uint64_t id) {
  if (DownloadEntry* entry = find_download(entries, id)) stop_worker(entry->control);
}

ui::Task<void> follow_transfer(state::Desktop&, std::weak_ptr<TransferEntries> entries,
                               std::uint64_t id, sync::Receiver<TransferUpdate> updates,
                               ui::Context<state::Desktop>& cx) {
  auto held = std::make_shared<sync::Receiver<TransferUpdate>>(std::move(updates));
  return cx.spawn([entries = std::move(entries), id, held](ui::WeakEntity<state::Desktop> weak,
                                                           ui::AsyncApp app) {
    return follow_updates(std::move(weak), app, entries, id, held);
  });
}

bool replace_confirmed(const std::filesystem::path& chosen) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(chosen, error));
}

void resave_at_chosen_place(state::Desktop& d, const std::shared_ptr<TransferEntries>& entries,
                            std::uint64_t id, std::filesystem::path path,
                            ui::Context<state::Desktop>& cx) {
  DownloadEntry* entry = find_download(*entries, id);
  if (entry == nullptr || !std::holds_alternative<download::SaveFailed>(entry->state)) return;
  entry->state = download::Saving{};
  entry->replace = replace_confirmed(path);
  entry->target = std::move(path);
  auto [updates_tx, updates_rx] = sync::channel<TransferUpdate>(kTransferUpdateCapacity);
  if (entries->hooks.start_resave) entries->hooks.start_resave(d, *entry, std::move(updates_tx));
  entry->task = follow_transfer(d, entries, id, std::move(updates_rx), cx);
  cx.notify();
}

}  // namespace marvek::desktop::compose
