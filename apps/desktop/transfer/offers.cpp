/*
 * Turns offered files into running transfers and chat messages. `offer_paths` checks the
 * conversation and each file, starts a worker for each one it accepts and records an entry in the
 * shared `TransferEntries`; `offer_task` then carries the worker's events over a channel to the
 * follower that updates that entry. Notices are queued by offer id, and `post_offer_notices`
 * decides from the entry's state at posting time what to send, with a single timer to resume it.
 * `install_transfers` creates the shared entries, and both `transfer_entries` and the notice timer
 * depend on finding them through the Desktop's offer call.
 */
#include "transfer/offers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <system_error>
#include <utility>
#include <variant>

#include "attachments/attach.hpp"
#include "base/unicode.hpp"
#include "client/chat/sending.hpp"
#include "client/client/status.hpp"
#include "client/native/delivery.hpp"
#include "core/message_text.hpp"
#include "transfer/downloads.hpp"
#include "transfer/tasks.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::transfer {

namespace {

using client::client::ConversationRecord;
using client::client::ServerEntry;
using Connection = ServerEntry::Connection;
using compose::OfferEntry;
using compose::TransferEntries;
namespace conn = session::connection;

std::optional<std::string> variable(const sandbox::Host& host, const char* name) {
  std::optional<std::string> value = host.env(name);
  if (!value || value->empty()) return std::nullopt;
  // One invalid sequence rejects the whole value; stepping by the decoded size makes each check
  // start at a sequence's first byte.
  for (std::size_t at = 0; at < value->size();) {
    const unicode::Decoded d = unicode::decode(*value, at);
    if (!d.valid) return std::nullopt;
    at += d.size;
  }
  return value;
}

// The pointer refers into the Desktop's own list, so it must not be kept across anything that may
// change the servers.
ServerEntry* find_server(state::Desktop& d, std::string_view key) {
  for (ServerEntry& e : d.client.servers) {
    if (e.id == key) return &e;
  }
  return nullptr;
}

OfferEntry* find_offer(TransferEntries& entries, std::uint64_t id) {
  for (OfferEntry& o : entries.offers) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// The entry and its announcement both use this text. With an empty name, the path's last component
// is used, so "dir/a.txt" starts from "a.txt".
std::string display_name(const OfferedFile& file) {
  if (!file.name.empty()) return core::message_text::sanitize_offer_name(file.name);
  return core::message_text::sanitize_offer_name(file.path.filename().string());
}

// The composer's attachment the file was, else one made of it.
attachments::Attachment as_attachment(const OfferedFile& file) {
  if (file.attachment) return *file.attachment;
  std::error_code error;
  // `file_size` returns the largest integer value on failure, so the error has to be checked
  // before the size is used; an unreadable file counts as 0.
  const std::uint64_t size = std::filesystem::file_size(file.path, error);
  return {0, attachments::FileAttachment{file.name, file.path, error ? 0 : size, file.staged}};
}

// A file that was not offered goes back to its composer when it came from one.
void give_back(state::Desktop& d, const attachments::Target& target, const OfferedFile& file) {
  // A file that was neither staged nor attached has nothing to return: it simply stays where it is
  // on disk.
  if (file.staged || file.attachment) compose::give_back_unoffered(d, target, as_attachment(file));
}

void discard(const OfferedFile& file) {
  attachments::discard_staged(attachments::FileAttachment{file.name, file.path, 0, file.staged});
}

// The staged copy goes with the task once the worker offered it, however the task ends. Until
// then the offer's entry holds it: a failure gives it back to the composer, a stop discards it.
// The task reads the events in the entry's order and by its rules, so the two never disagree.
struct StagedCopy {
  // Empty when the offered file is not a staged copy; the destructor then removes nothing.
  std::optional<std::filesystem::path> path;
  bool offered = false;
  bool settled = false;  // a code or a failure came first
  explicit StagedCopy(std::optional<std::filesystem::path> p) : path(std::move(p)) {}
  // A second copy would have its own destructor and delete the same file on its own terms.
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  // The first valid code or failure decides, and later events change nothing. A failure after a
  // valid code therefore still leaves `offered` true.
  void see(const session::workers::TransferEvent& event) {
    if (settled) return;
    if (const auto* code = std::get_if<ipc::transfer::event::Code>(&event)) {
      // A malformed code does not settle anything: if a failure follows it, the file is kept; if a
      // valid code follows, it still counts.
      if (!core::message_text::parse_transfer_code(code->code)) return;
      offered = true;
      settled = true;
    } else if (std::holds_alternative<ipc::transfer::event::Failed>(event)) {
      settled = true;
    }
  }
  // Runs whenever the task's frame is destroyed, also without reaching its end. The overload
  // taking an error code keeps a failed removal from throwing out of a destructor.
  ~StagedCopy() {
    std::error_code ignored;
    if (path && offered) std::filesystem::remove(*path, ignored);
  }
};

std::optional<std::uint64_t> peer_of(const ConversationRecord& c) {
  if (c.peer) return c.peer->stamp;
  return std::nullopt;
}

conn::MessageTarget wire_target(const client::client::ConversationTarget& t) {
  using Kind = client::client::ConversationTarget::Kind;
  switch (t.kind) {
    case Kind::Channel:
      return conn::ChannelTarget{t.id};
    case Kind::User:
      return conn::UserTarget{t.id};
    case Kind::Server:
      // Leaves the switch for the direct target below, which is addressed by conversation number
      // and not by `id`. With no default case, compilers that check switches can point out a new
      // kind.
      break;
  }
  return conn::DirectTarget{t.conversation};
}

bool allows_html(const ServerEntry& e) {
  // HTML counts as allowed until a configuration says otherwise, and also when the configuration
  // leaves the field out.
  return !e.server_config || e.server_config->allow_html.value_or(true);
}

// Whether the HTML form of an announcement goes: the server takes HTML, and the form fits its
// total HTML limit as the connection checks a rich message's parts.
bool html_fits(const ServerEntry& e, std::string_view html) {
  if (!allows_html(e)) return false;
  const std::uint32_t limit =
      e.server_config ? e.server_config->image_message_length : client::chat::kDefaultHtmlLimit;
  // Two different measures apply: UTF-8 bytes for the message and UTF-16 units for the server's
  // limit. An "é" is 2 bytes but 1 unit. A limit of 0 means none, and a text exactly at the limit
  // fits.
  return html.size() <= client::chat::kMaxMessageBytes &&
         (limit == 0 || client::chat::utf16_units(html) <= limit);
}

// Why no announcement of the offer fits the server's limits, in either form, even with the
// longest code a worker may report: an offer never announced can be neither seen nor stopped.
std::optional<std::string> announcement_refusal(const ServerEntry& e,
                                                core::message_text::FileOffer offer) {
  offer.code = "12345678-" + std::string(55, 'a');  // 64 characters, as parse_transfer_code allows
  const core::message_text::OfferText text = core::message_text::offer_text(offer);
  // A fitting HTML form is enough, because `post_offer_notices` makes its choice with the same
  // check; the plain form's length matters only when that one fails.
  if (html_fits(e, text.html)) return std::nullopt;
  if (auto too_long = client::chat::check_message_length(e, text.plain)) return too_long->message();
  return std::nullopt;
}

// The arguments are taken by value because the task outlives the call that started it. It holds
// the entries weakly, so a sleeping timer does not keep them alive.
ui::Task<void> notice_timer_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                 std::weak_ptr<TransferEntries> entries, ui::Duration delay) {
  if (delay > ui::Duration::zero()) co_await ui::sleep_for(delay);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    const auto held = entries.lock();
    if (!held) return;
    // This task is the one in the slot: emptying it lets the task finish, then frees it.
    held->notice_timer = {};
    // Posting may ask for another timer. If this task were still in the slot, `schedule_notices`
    // would take it for a pending timer and start none.
    post_offer_notices(d, *held, cx);
  });
}

// At most one timer is pending. A later request is dropped even if its delay is shorter, since the
// pending timer goes through the whole queue: with a 5 s retry running, a 2 s request changes
// nothing.
void schedule_notices(TransferEntries& entries, ui::Duration delay, ui::Context<state::Desktop>& cx,
                      const std::shared_ptr<TransferEntries>& shared) {
  if (entries.notice_timer.valid() && !entries.notice_timer.done()) return;
  // The entries own the timer task, so a shared pointer captured in it would form a cycle for as
  // long as the task waits.
  std::weak_ptr<TransferEntries> weak = shared;
  entries.notice_timer =
      cx.spawn([weak, delay](ui::WeakEntity<state::Desktop> d, ui::AsyncApp app) {
        return notice_timer_task(std::move(d), app, weak, delay);
      });
}

}  // namespace

TransferEndpoints wormhole_endpoints(const session::settings::ClientSettings& settings,
                                     const sandbox::Host& host) {
  const std::optional<std::string> rendezvous = variable(host, kRendezvousVariable);
  const std::optional<std::string> relay = variable(host, kRelayVariable);
  TransferEndpoints out;
  out.rendezvous = rendezvous.value_or(settings.wormhole_rendezvous);
  out.relay = relay.value_or(settings.wormhole_relay);
  // Either variable alone turns direct connections off. With only the relay variable set, the
  // rendezvous still comes from the settings, the relay from the variable, and `direct` is false.
  out.direct = !rendezvous && !relay && !settings.relay_only;
  return out;
}

std::string short_url(std::string_view address) {
  // Trimming comes first, since the prefix is looked for at the very start. The prefix match is
  // case-sensitive, and every trailing slash goes: "host/path//" gives "host/path".
  std::string_view rest = unicode::trim_white_space(address);
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

void OfferFilesCall::operator()(state::Desktop& d, const attachments::Target& target,
                                std::vector<OfferedFile>&& files,
                                ui::Context<state::Desktop>& cx) const {
  // The call operator is const, yet the entries behind the shared pointer still change.
  offer_paths(d, entries, host ? *host : sandbox::system_host(), target, std::move(files), cx);
}

void install_transfers(state::DesktopCalls& calls, std::shared_ptr<const sandbox::Host> host) {
  // An existing offer call is left in place and nothing else is installed either, neither the
  // hooks nor the relay-only stop.
  if (calls.offer_files) return;
  auto entries = std::make_shared<TransferEntries>();
  // The hooks are stored in the entries and receive them as arguments; capturing the shared
  // pointer here would keep the entries alive through themselves.
  entries->hooks.queue_offer_notice = [](state::Desktop& d, TransferEntries& e, std::uint64_t id,
                                         ui::Context<state::Desktop>& cx) {
    queue_offer_notice(d, e, id, cx);
  };
  entries->hooks.start_resave = [](state::Desktop& d, const compose::DownloadEntry& entry,
                                   sync::Sender<compose::TransferUpdate> updates) {
    if (d.runtime == nullptr) return;  // the follower then sees the channel close
    // The task is detached, so nothing waits for it and its outcome is reported only through
    // `updates`.
    d.runtime
        ->spawn(resave_task(std::make_shared<const DownloadPlace>(DownloadPlace{
                                entry.partial, entry.target, entry.cancelled, 0, entry.replace}),
                            std::move(updates), d.runtime->blocking_executor()))
        .detach();
  };
  if (!calls.stop_relay_only_transfers) {
    // Only the offer call owns the entries. Once it is gone, this call finds nothing to lock and
    // does nothing.
    calls.stop_relay_only_transfers = [weak = std::weak_ptr<TransferEntries>(entries)](
                                          state::Desktop& d, ui::Context<state::Desktop>& cx) {
      if (auto held = weak.lock()) stop_for_relay_only(d, *held, cx);
    };
  }
  // Moves the entries away, so it has to come after the hooks and the weak pointer are set up.
  calls.offer_files = OfferFilesCall{std::move(entries), std::move(host)};
}

void stop_for_relay_only(state::Desktop& d, TransferEntries& entries,
                         ui::Context<state::Desktop>& cx) {
  // Ids first: stopping may queue notices, which touch the entries.
  std::vector<std::uint64_t> offers;
  for (compose::OfferEntry& o : entries.offers) {
    if (o.ended || !o.direct) continue;
    // Set before the stop is requested, so the reason is already on the entry when the offer ends.
    o.stopped_for_relay_only = true;
    offers.push_back(o.id);
  }
  std::vector<std::uint64_t> downloads;
  for (const compose::DownloadEntry& e : entries.downloads) {
    // Only these two states count as using the network; downloads in any other state are skipped.
    const bool receiving = std::holds_alternative<compose::download::Starting>(e.state) ||
                           std::holds_alternative<compose::download::Receiving>(e.state);
    if (receiving && e.direct) downloads.push_back(e.id);
  }
  for (const std::uint64_t id : offers) compose::stop_transfer(d, entries, id, cx);
  // Only the network use stops: a download whose bytes are all in is still saved, one still
  // receiving fails with the worker's text and can be tried again, relayed.
  for (const std::uint64_t id : downloads) compose::stop_download_worker(entries, id);
  if (!offers.empty() || !downloads.empty()) cx.notify();
}

std::shared_ptr<TransferEntries> transfer_entries(const state::Desktop& d) {
  // `target` yields null when the call holds another type, so callers must be ready for a null
  // result.
  const auto* call = d.calls.offer_files.target<OfferFilesCall>();
  return call != nullptr ? call->entries : nullptr;
}

const sandbox::Host& transfer_host(const state::Desktop& d) {
  const auto* call = d.calls.offer_files.target<OfferFilesCall>();
  // The reference may point into the offer call's own host, so it must not outlive that call.
  return call != nullptr && call->host ? *call->host : sandbox::system_host();
}

// A refused file does not hold up the ones after it. Files go back to the composer when the server
// refuses offers, the announcement is too long or no worker starts; they are discarded when the
// conversation is gone, or the file cannot be read or is not a regular file.
void offer_paths(state::Desktop& d, const std::shared_ptr<TransferEntries>& entries,
                 const sandbox::Host& host, const attachments::Target& target,
                 std::vector<OfferedFile> files, ui::Context<state::Desktop>& cx) {
  ServerEntry* server = find_server(d, target.first);
  if (server == nullptr || server->find_conversation(target.second) == nullptr) {
    // With the conversation gone there is no composer to give the files back to.
    for (const OfferedFile& f : files) discard(f);
    return;
  }
  const TransferEndpoints endpoints = wormhole_endpoints(d.settings, host);
  std::optional<std::string> rendezvous;
  // Only a rendezvous other than the default is kept for the entry and written into the
  // announcement.
  if (endpoints.rendezvous != session::settings::kDefaultRendezvous) {
    rendezvous = endpoints.rendezvous;
  }
  std::optional<std::string_view> refusal;
  // Encryption is checked before the connection, so a disconnected encrypted server reports the
  // reason that reconnecting would not change.
  if (server->e2ee) {
    refusal = kOffersEncrypted;
  } else if (server->connection != Connection::Connected) {
    refusal = kConnectBeforeOffering;
  }
  if (refusal || d.runtime == nullptr) {
    client::client::set_server_status(*server,
                                      refusal ? *refusal : std::string_view(kOffersUnavailable));
    for (const OfferedFile& f : files) give_back(d, target, f);
    cx.notify();
    return;
  }
  const session::workers::TransferOptions options{&host, nullptr};
  // Every file refused is told: one status each would keep only the last.
  std::vector<std::string> refused;
  for (OfferedFile& file : files) {
    std::error_code error;
    // `status` follows symbolic links, so a link to a regular file is accepted and a link to a
    // folder is refused.
    const auto status = std::filesystem::status(file.path, error);
    if (error) {
      refused.push_back(fmt::format(kCannotRead, file.path.string(), error.message()));
      discard(file);
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) {
      // Said once however many folders were given: three folders still add a single sentence.
      if (std::ranges::find(refused, kOnlyFiles) == refused.end()) refused.emplace_back(kOnlyFiles);
      discard(file);
      continue;
    }
    // A failure here does not refuse the file; the offer goes on with a size of 0.
    const std::uint64_t size = std::filesystem::file_size(file.path, error);
    std::string name = display_name(file);
    // Checked before the worker starts, so a refusal leaves no process to stop. The reason goes to
    // the composer's notice, not to the server status.
    if (auto too_long =
            announcement_refusal(*server, {name, std::nullopt, rendezvous, error ? 0 : size})) {
      d.composer_notice = compose::ComposerNotice{
          target.first, target.second, fmt::format(compose::kOfferFailed, name, *too_long)};
      give_back(d, target, file);
      continue;
    }
    // The entry is added only after the worker has started, so a failure here leaves nothing to
    // clean up in the entries.
    auto worker = session::workers::start_transfer_worker_blocking(*d.runtime, file.path, options);
    if (!worker) {
      refused.push_back(fmt::format(kTransferUnavailable, worker.error().message()));
      give_back(d, target, file);
      continue;
    }
    (void)worker->requests.try_send(ipc::transfer::request::Offer{
        name, endpoints.rendezvous, endpoints.relay, endpoints.direct});
    // Incremented first: a counter at 4 gives this offer id 5.
    const std::uint64_t id = ++entries->next_transfer_id;
    OfferEntry& entry = entries->offers.emplace_back();
    entry.id = id;
    entry.name = std::move(name);
    entry.conversation = target;
    entry.size = error ? 0 : size;
    entry.rendezvous = rendezvous;
    entry.direct = endpoints.direct;
    // The entry keeps a sender of its own for stopping the offer. It must be copied here, before
    // the original is moved into the task below.
    entry.control = worker->requests;
    if (file.staged || file.attachment) entry.file = as_attachment(file);
    auto [updates_tx, updates_rx] =
        sync::channel<compose::TransferUpdate>(compose::kTransferUpdateCapacity);
    std::optional<std::filesystem::path> staged;
    // Only a staged copy's path reaches the task, which deletes what it is given; the user's own
    // file is never passed on.
    if (file.staged) staged = file.path;
    entry.worker = d.runtime->spawn(
        offer_task(std::move(worker->events), std::move(worker->requests), std::move(updates_tx),
                   std::move(staged), kLongestOffer, runtime::steady_clock()));
    entry.task = compose::follow_transfer(d, entries, id, std::move(updates_rx), cx);
  }
  if (!refused.empty()) {
    // The status holds one text, so all refusals are joined into it.
    client::client::set_server_status(*server, fmt::format("{}", fmt::join(refused, " · ")));
  }
  cx.notify();
}

boost::asio::awaitable<void> offer_task(sync::Receiver<session::workers::TransferEvent> events,
                                        sync::Sender<session::workers::TransferRequest> requests,
                                        sync::Sender<compose::TransferUpdate> updates,
                                        std::optional<std::filesystem::path> staged,
                                        runtime::Clock::duration limit, runtime::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Lives until the task's frame ends, so the staged copy is removed only after the final update
  // has been sent.
  StagedCopy copy{std::move(staged)};
  // Fixed once, so events do not extend it: with a limit of 24 hours, an event after 23 leaves one
  // hour.
  const runtime::Clock::time_point deadline = clock.now() + limit;
  bool timed_out = false;
  for (;;) {
    if (!timed_out) {
      // Waiting on readiness only: an event that comes as the deadline passes stays queued,
      // where a losing receive would have taken it along.
      auto first = co_await (runtime::ready(events.readable()) || clock.sleep_until(deadline));
      // Index 1 is the second operand, the sleep: the deadline came before any event was ready.
      if (first.index() == 1) {
        // The longest offer is over: the worker stops, and its events end.
        timed_out = true;
        (void)requests.try_send(ipc::transfer::request::Stop{});
        // Gives up this task's sender after the stop request. The loop then goes on without a
        // deadline and reads the remaining events until the worker closes the channel.
        requests.reset();
        continue;
      }
    }
    std::optional<session::workers::TransferEvent> event = co_await runtime::recv(events);
    if (!event) break;
    // Must come before the visit below, which moves the event's contents out.
    copy.see(*event);
    compose::TransferUpdate update = std::visit(
        [](auto&& e) { return compose::TransferUpdate(std::move(e)); }, std::move(*event));
    // A UI side that has gone drops the update; the worker is still read to its end.
    (void)co_await runtime::send(updates, std::move(update));
  }
  // Sent after every other update, whether the worker succeeded, failed or was stopped.
  compose::TransferUpdate ended(compose::update::Ended{});
  (void)co_await runtime::send(updates, std::move(ended));
}

void queue_offer_notice(state::Desktop& d, TransferEntries& entries, std::uint64_t id,
                        ui::Context<state::Desktop>& cx) {
  // One place in the queue serves both messages: an offer that ends while its announcement waits
  // is judged by its new state when its turn comes.
  if (std::find(entries.notice_queue.begin(), entries.notice_queue.end(), id) ==
      entries.notice_queue.end()) {
    entries.notice_queue.push_back(id);
  }
  post_offer_notices(d, entries, cx);
}

// A running offer with a code is announced, and an ended one is withdrawn if it was announced.
// Anything else is dropped, so an offer that ends before its announcement is sent leaves no
// message at all.
void post_offer_notices(state::Desktop& d, TransferEntries& entries,
                        ui::Context<state::Desktop>& cx) {
  const std::shared_ptr<TransferEntries> shared = transfer_entries(d);
  auto schedule = [&](ui::Duration delay) {
    // The timer needs a shared owner to refer to, so it is started only for the entries the
    // Desktop's offer call holds.
    if (shared.get() == &entries) schedule_notices(entries, delay, cx, shared);
  };
  // A notice whose server is not connected or whose peer is away waits for the retry, and the
  // notices behind it, bound elsewhere, go on meanwhile; those of its own conversation wait on
  // the same cause, so their order stays.
  bool waiting = false;
  // Moves only past notices that wait; erasing one brings the next into the same place. With 7, 8
  // and 9 queued and 7 waiting, posting 8 leaves the index at 1, which is then 9.
  std::size_t at = 0;
  const auto drop = [&] {
    entries.notice_queue.erase(entries.notice_queue.begin() + static_cast<std::ptrdiff_t>(at));
  };
  while (at < entries.notice_queue.size()) {
    const ui::Instant now = cx.app().now();
    if (entries.last_notice && now - *entries.last_notice < kNoticeSpacing) {
      // Waits just for the rest of the gap: 0.5 s after the last notice, the timer is set for 1.5
      // s. The next pass starts from the front again, so notices already skipped are looked at
      // too.
      schedule(kNoticeSpacing - (now - *entries.last_notice));
      return;
    }
    const std::uint64_t id = entries.notice_queue[at];
    OfferEntry* offer = find_offer(entries, id);
    if (offer == nullptr) {
      drop();
      continue;
    }
    // Left empty for a withdrawal, which is how `offer_text` tells it from an announcement.
    std::optional<std::string> code;
    if (!offer->ended && offer->code) {
      code = offer->code;
    } else if (!(offer->ended && offer->announced)) {
      drop();
      continue;
    }
    ServerEntry* server = find_server(d, offer->conversation.first);
    ConversationRecord* conversation =
        server != nullptr ? server->find_conversation(offer->conversation.second) : nullptr;
    if (conversation == nullptr) {
      drop();
      continue;
    }
    if (server->connection != Connection::Connected) {
      waiting = true;
      ++at;
      continue;
    }
    if (conversation->target.kind != client::client::ConversationTarget::Kind::Channel) {
      // The position comes from pointer arithmetic on the server's conversations; the pointer is
      // taken again from it after the check, so it need not stay valid across that call.
      const auto position = static_cast<std::size_t>(conversation - server->conversations.data());
      if (!client::chat::direct_peer_available(*server, position)) {
        waiting = true;
        ++at;
        continue;
      }
      conversation = &server->conversations[position];
    }
    const core::message_text::OfferText text = core::message_text::offer_text(
        core::message_text::FileOffer{offer->name, code, offer->rendezvous, offer->size});
    // The plain form where the HTML one is refused or too long.
    conn::SessionCommand command =
        html_fits(*server, text.html)
            ? conn::SessionCommand(conn::command::SendRichMessage{
                  peer_of(*conversation), {text.html}, wire_target(conversation->target)})
            : conn::SessionCommand(conn::command::SendTextMessage{
                  peer_of(*conversation), text.plain, wire_target(conversation->target)});
    // Stays false without a client handle, which is then treated like a refused send.
    bool accepted = false;
    if (d.client_handle) {
      accepted = client::native::send_server_command(*d.client_handle->runtime(), server->id,
                                                     std::move(command))
                     .has_value();
    }
    // Never goes back to false: a refused withdrawal must leave the offer marked as announced, or
    // the next pass would drop it unsent.
    offer->announced = offer->announced || accepted;
    if (!accepted) {
      // The id keeps its place in the queue, and the pass ends here instead of trying the notices
      // behind it.
      schedule(kNoticeRetry);
      return;
    }
    drop();
    // Only accepted messages start the spacing; dropped ids cost no delay.
    entries.last_notice = now;
  }
  // Reached only when the pass got to the end of the queue; the early returns have already asked
  // for their own timer.
  if (waiting) schedule(kNoticeRetry);
}

}  // namespace marvek::desktop::transfer
