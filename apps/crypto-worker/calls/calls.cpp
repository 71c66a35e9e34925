/*
 * Carries out the actions of the one open call. handle_call checks the generation, opens or ends
 * the call itself and passes the other actions to a Handler, which advances the local publisher's
 * exchange or a subscription and records each new media key for the RTC worker before it replies.
 * attach_media_endpoint has to run after the link is opened and before the first Publish or
 * Subscribe, since it refuses later. Periodic Tick actions drive the publisher's rekeys through
 * their staged, handed out and committed states.
 */
#include "crypto-worker/calls/calls.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <variant>
#include <vector>

#include "crypto-worker/calls/media.hpp"
#include "crypto-worker/ipc/ipc.hpp"
#include "stream/direct.hpp"

namespace marvek::crypto_worker::calls {

namespace {

namespace c = marvek::ipc::records::crypto;
namespace ca = c::call_action;
namespace cr = c::call_result;
namespace ex = stream::exchange;
using Reply = Result<c::CryptoReply, std::string>;

Reply text(std::string_view message) { return fail(std::string(message)); }
Reply stream_failure(const stream::StreamError& error) { return fail(error.message()); }
Reply unexpected() {
  return stream_failure(stream::StreamError::of(stream::StreamError::Kind::UnexpectedMessage));
}

// The times are unsigned, so a plain difference would wrap if the clock stepped back: now 1000
// against a stamp of 1500 gives 500, not a huge number. A step back longer than an interval
// therefore also counts as that interval having passed.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The span's fixed extent sets N, so a key of the wrong length fails to compile instead of being
// cut or padded.
template <std::size_t N>
std::array<std::uint8_t, N> copy_of(std::span<const std::uint8_t, N> bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Lives for one request and only borrows the worker and the call. The time is sampled once by
// handle_call, so all deadlines within a request are judged against the same moment. std::visit
// needs an overload for each action, which is why even the ones refused here are present.
struct Handler {
  state::CryptoWorker& worker;
  OpenCall& call;
  std::uint64_t generation;
  std::uint64_t now;

  c::CryptoReply reply(c::CallResult result) const {
    return c::reply::CallReply{generation, std::move(result)};
  }
  const ex::RandomFill& random() const { return worker.call.random; }
  Result<void, std::string> record(std::uint64_t peer, std::uint32_t epoch, stream::Key32 key,
                                   RecordKind kind) {
    return write_media_epoch_record(call, generation, peer, epoch, std::move(key), kind);
  }

  Reply operator()(const ca::OpenLink&) { return text(kInvalidAction); }  // handled before
  Reply operator()(const ca::EndCall&) { return text(kInvalidAction); }   // handled before
  // The descriptor doesn't come with the action; it is handed to attach_media_endpoint as an
  // argument of its own.
  Reply operator()(const ca::AttachEndpoint&) { return text(kInvalidAction); }

  Reply operator()(const ca::Admit& admit) {
    const auto proofs = stream::sfu_proofs(call.link, admit.nonce);
    cr::Admission admission{proofs.proof, proofs.host_proof, std::nullopt};
    // The host key is derived from the link's page part, so without one the reply holds the proofs
    // and no create entry.
    if (call.link.page) {
      // The creator hands both keys to the forwarding unit when it creates the room.
      admission.create = cr::CreateProof{copy_of(call.keys.admit.view()),
                                         copy_of(stream::derive_host_key(*call.link.page).view())};
    }
    return reply(std::move(admission));
  }

  Reply operator()(const ca::Publish& publish) {
    // A call has one local publisher, and its peer id may not also be one we subscribe to;
    // Subscribe enforces the same rule from the other side.
    if (call.publisher || call.subscriptions.contains(publish.peer)) {
      return text(kInvalidPublisher);
    }
    // The exchange gets a clone because the call still needs its own keys for Admit and Subscribe.
    // It stays local until the first rekey succeeds, so a failed rekey leaves the call without a
    // publisher and Publish can be tried again.
    ex::PublisherExchange exchange(call.keys.clone());
    auto first = ex::rekey(exchange, now, random());
    if (!first) return stream_failure(first.error());
    exchange.peer_limit = ex::kPeerLimit;
    // Starts the kRekeyEvery interval that Tick measures.
    exchange.last_scheduled_rekey = now;
    call.publisher.emplace(LocalPublisher{publish.peer, std::move(exchange)});
    if (auto w = record(publish.peer, first->epoch, std::move(first->media_key), RecordKind::Own);
        !w) {
      return fail(std::move(w).error());
    }
    return reply(cr::Done{});
  }

  Reply operator()(const ca::Subscribe& subscribe) {
    // A repeated Subscribe succeeds without a second request envelope. It is tested before the
    // limit, so it also succeeds when kMaxSubscriptions is reached.
    if (call.subscriptions.contains(subscribe.peer)) return reply(cr::Done{});
    if (call.subscriptions.size() >= kMaxSubscriptions ||
        (call.publisher && call.publisher->peer == subscribe.peer)) {
      return text(kInvalidSubscription);
    }
    // No media key exists yet at this point; it comes with the grant, which for_subscription
    // handles.
    auto started = ex::start_subscription(call.keys, now, random());
    if (!started) return stream_failure(started.error());
    call.subscriptions.emplace(subscribe.peer, std::move(started->state));
    return reply(cr::Send{subscribe.peer, std::move(started->envelope), false});
  }

  // The same peer may receive from us and publish to us, so both sides are cleaned up. The Retire
  // record is written only if a subscription was really removed, and an unknown peer is still
  // answered with Done.
  Reply operator()(const ca::PeerLeft& left) {
    if (call.publisher) ex::remove_peer(call.publisher->exchange, left.peer);
    if (call.subscriptions.erase(left.peer) > 0) {
      if (auto w = record(left.peer, 0, stream::Key32{}, RecordKind::Retire); !w) {
        return fail(std::move(w).error());
      }
    }
    return reply(cr::Done{});
  }

  // A rekey passes through one staged slot: its messages go out once kReleaseAfter has passed, and
  // its key is recorded for our own media once kCommitAfter has passed, which gives the
  // subscribers time to receive it.
  Reply operator()(const ca::Tick&) {
    if (!call.publisher) return reply(cr::Done{});
    auto& exchange = call.publisher->exchange;
    // Both answers are fixed before the rekey below, from the rekey that is staged now; a fresh
    // one staged later in this tick is not measured.
    const bool release =
        exchange.staged && distance(now, exchange.staged->staged_at) >= kReleaseAfter;
    const bool commit =
        exchange.staged && distance(now, exchange.staged->staged_at) >= kCommitAfter;

    // The rekey comes first so that a failing one leaves the staged rekey whole for the next
    // tick; it does not touch the staged state.
    std::optional<ex::RekeyOutput> fresh;
    if (exchange.changed || distance(now, exchange.last_scheduled_rekey) >= kRekeyEvery) {
      auto output = ex::rekey(exchange, now, random());
      if (output) {
        // RekeyTooSoon isn't an error for the caller. The changed flag and the last rekey time
        // stay as they were, so the next tick tries again.
        fresh = std::move(*output);
      } else if (output.error().kind() != stream::StreamError::Kind::RekeyTooSoon) {
        return stream_failure(output.error());
      }
    }

    std::vector<cr::BatchItem> items;
    // In epoch order: an older staged key committed in this tick is still announced first.
    std::vector<ex::EpochKey> committed;
    // Taking the key empties the staged slot, so messages still in it would be lost. That is why
    // hand_out comes before commit_staged wherever both run.
    const auto commit_staged = [&] {
      if (auto key = take_call_exchange(exchange)) committed.push_back(std::move(*key));
    };
    // Needs a staged rekey: release is true only with one, and the other caller tests for it.
    const auto hand_out = [&] {
      // Each staged message goes out once: a second copy would be refused as replayed.
      for (auto& message : exchange.staged->messages) {
        items.push_back(cr::BatchItem{message.peer, std::move(message.envelope)});
      }
      exchange.staged->messages.clear();
    };
    if (release) hand_out();
    if (commit) commit_staged();

    if (fresh) {
      // There is only one slot, so an older staged rekey is handed out and committed early to make
      // room. If its messages were already released, hand_out adds nothing.
      if (exchange.staged) {
        hand_out();
        commit_staged();
      }
      exchange.changed = false;
      exchange.last_scheduled_rekey = now;
      ex::StagedRekey staged{{}, now, std::move(fresh->media_key), fresh->epoch};
      // The fresh messages are addressed by subscriber id, while the reply needs peer numbers, so
      // each id is looked up in the peers map. With peers 7 bound to A and 9 bound to B, a message
      // for B is staged for peer 9. A message whose id has no peer is dropped. The break matters
      // because the envelope has been moved away.
      for (auto& [id, envelope] : fresh->messages) {
        for (const auto& [peer, bound] : exchange.peers) {
          if (bound == id) {
            staged.messages.push_back(ex::PeerEnvelope{peer, std::move(envelope)});
            break;
          }
        }
      }
      // Read before the move below empties the local value. With no one to tell, there is nothing
      // to wait for, and the new key is committed at once.
      const bool nobody = staged.messages.empty();
      exchange.staged = std::move(staged);
      if (nobody) commit_staged();
    }

    // At most two keys are committed in one tick, for example a staged epoch 4 followed by a fresh
    // epoch 5 that has no receivers.
    for (auto& key : committed) {
      if (auto w =
              record(call.publisher->peer, key.epoch, std::move(key.media_key), RecordKind::Own);
          !w) {
        return fail(std::move(w).error());
      }
    }
    if (items.empty()) return reply(cr::Done{});
    return reply(cr::Batch{std::move(items)});
  }

  // Routes a message by its second byte: requests and confirmations go to our publisher, direct
  // signals to the matching direct channel, and the rest to the subscription with that peer.
  Reply operator()(ca::KeyMessage& message) {
    const ByteView signal = message.signal;
    // A signal shorter than two bytes gets -1, a value no byte can have, so it falls through to
    // for_subscription and is judged when it is opened there.
    const int kind = signal.size() >= 2 ? signal[1] : -1;
    if (kind == ex::kRequest || kind == ex::kConfirm) {
      if (!call.publisher) return text(kNoLocalPublisher);
      auto confirmed = ex::accept_signal(call.publisher->exchange, message.peer, signal, now);
      if (!confirmed) return stream_failure(confirmed.error());
      if (*confirmed) return reply(cr::Confirmed{message.peer});
      return reply(cr::Done{});
    }
    if (kind == ex::kFromSubscriber) {
      if (call.direct_disabled) return text(kDirectDisabled);
      if (!call.publisher) return text(kNoLocalPublisher);
      auto payload = ex::open_direct_from_peer(call.publisher->exchange, message.peer, signal);
      if (!payload) return stream_failure(payload.error());
      return reply(cr::DirectSignal{message.peer, true, std::move(*payload)});
    }
    if (kind == ex::kFromPublisher) {
      if (call.direct_disabled) return text(kDirectDisabled);
      const auto found = call.subscriptions.find(message.peer);
      if (found == call.subscriptions.end()) return text(kUnknownPublisher);
      // The direct channel is part of the Granted phase, so a direct signal that arrives before
      // the grant has nothing to open it with.
      auto* granted = std::get_if<ex::Granted>(&found->second.phase);
      if (granted == nullptr) {
        return unexpected();
      }
      auto payload = ex::open_direct(granted->direct, signal);
      if (!payload) return stream_failure(payload.error());
      return reply(cr::DirectSignal{message.peer, false, std::move(*payload)});
    }
    return for_subscription(message.peer, signal);
  }

  Reply for_subscription(std::uint64_t peer, ByteView signal) {
    const auto found = call.subscriptions.find(peer);
    if (found == call.subscriptions.end()) return text(kUnknownPublisher);
    auto& subscription = found->second;
    auto opened = ex::open_signal(subscription.keys, signal);
    if (!opened) return stream_failure(opened.error());
    const ByteView body = opened->body;
    // The comparison below reads kIdSize bytes from the body, so the length must be checked first.
    if (body.size() < ex::kIdSize) {
      return stream_failure(stream::StreamError::malformed("truncated"));
    }
    if (!std::equal(subscription.id.begin(), subscription.id.end(), body.begin())) {
      return stream_failure(stream::StreamError::of(stream::StreamError::Kind::UnknownSubscriber));
    }
    const ByteView rest = body.subspan(ex::kIdSize);
    // A grant is taken only while the request is pending and a channel message only afterwards. A
    // second grant is therefore answered as unexpected and can't replace the keys.
    const bool requested = std::holds_alternative<ex::Requested>(subscription.phase);
    if (opened->direction == ex::kGrant && requested) {
      auto granted = ex::accept_grant(subscription, rest, now, random());
      if (!granted) return stream_failure(granted.error());
      // The key is recorded before the confirmation is returned, so a failed write means that the
      // publisher gets no confirmation.
      if (auto w =
              record(peer, granted->epoch, std::move(granted->media_key), RecordKind::Subscribed);
          !w) {
        return fail(std::move(w).error());
      }
      return reply(cr::Send{peer, std::move(granted->confirm), true});
    }
    if (opened->direction == ex::kChannel && !requested) {
      auto next = ex::accept_channel(subscription, rest);
      if (!next) return stream_failure(next.error());
      if (auto w = record(peer, next->epoch, std::move(next->media_key), RecordKind::Subscribed);
          !w) {
        return fail(std::move(w).error());
      }
      return reply(cr::Done{});
    }
    return unexpected();
  }

  Reply sent(std::uint64_t peer, Result<Bytes, stream::StreamError> sealed) const {
    if (!sealed) return stream_failure(sealed.error());
    return reply(cr::Send{peer, std::move(*sealed), false});
  }

  Reply operator()(const ca::SendDirect& send) {
    if (call.direct_disabled) return text(kDirectDisabled);
    // The flag picks the channel: from our publisher to one of its subscribers, or from our
    // subscription back to the peer that publishes.
    if (send.to_subscriber) {
      if (!call.publisher) return text(kNoLocalPublisher);
      return sent(send.peer,
                  ex::seal_direct_to_peer(call.publisher->exchange, send.peer, send.signal));
    }
    const auto found = call.subscriptions.find(send.peer);
    if (found == call.subscriptions.end()) return text(kUnknownPublisher);
    auto* granted = std::get_if<ex::Granted>(&found->second.phase);
    if (granted == nullptr) return unexpected();
    return sent(send.peer, ex::seal_direct(granted->direct, send.signal));
  }
};

Reply open_link(state::CryptoWorker& worker, std::uint64_t generation, const ca::OpenLink& open) {
  // Parsed before anything is changed, so a bad link leaves the current call running.
  auto link = stream::link::parse_call_link(open.link, open.host);
  if (!link) return stream_failure(link.error());
  stream::StreamKeys keys = stream::derive_stream_keys(link->key);
  // Copied out now because the link and the keys are moved into the call below.
  cr::Opened opened{keys.stream_id, link->host_key};
  // The old call goes first, its endpoint with it.
  worker.call.call.reset();
  worker.call.generation = generation;
  worker.call.call.emplace(OpenCall{
      std::move(*link), std::move(keys), open.direct_disabled, std::nullopt, {}, UniqueFd()});
  return c::CryptoReply(c::reply::CallReply{generation, opened});
}

}  // namespace

// Moves the epoch and key out and empties the slot, together with any messages still in it.
// Returns nothing when no rekey is staged, so a repeated call does no harm.
std::optional<ex::EpochKey> take_call_exchange(ex::PublisherExchange& publisher) {
  if (!publisher.staged) return std::nullopt;
  ex::EpochKey taken{publisher.staged->epoch, std::move(publisher.staged->media_key)};
  publisher.staged.reset();
  return taken;
}

Result<c::CryptoReply, std::string> handle_call(state::CryptoWorker& worker,
                                                c::request::Call&& request) {
  const std::uint64_t now = worker.now_ms();
  CallState& state = worker.call;
  const std::uint64_t generation = request.generation;
  if (const auto* open = std::get_if<ca::OpenLink>(&request.action)) {
    // The stored generation outlives EndCall, so an ended number can't be opened again: after 5,
    // another 5 is refused and 8 is accepted, which then rules out 6 and 7.
    if (generation <= state.generation) return text(kGenerationInUse);
    return open_link(worker, generation, *open);
  }
  if (std::holds_alternative<ca::EndCall>(request.action)) {
    // Without an open call any generation is answered with Done, so ending twice is not an error.
    if (state.call && generation != state.generation) return text(kStaleGeneration);
    // Closing the endpoint tells the RTC worker that no more key records follow.
    state.call.reset();
    return c::CryptoReply(c::reply::CallReply{generation, cr::Done{}});
  }
  // Tested before the missing call, so a request left over from an older call is reported as stale
  // even when nothing is open.
  if (generation != state.generation) return text(kStaleGeneration);
  if (!state.call) return text(kNoOpenCall);
  Handler handler{worker, *state.call, generation, now};
  return std::visit(handler, request.action);
}

// Takes ownership of the descriptor, and each refusal closes it at once. The endpoint is stored
// only after all the checks and socket options have succeeded, so the call never holds a
// half-prepared one.
c::CryptoReply attach_media_endpoint(state::CryptoWorker& worker, std::uint64_t generation,
                                     UniqueFd endpoint) {
  CallState& state = worker.call;
  const auto refuse = [&](std::string_view message) {
    endpoint.reset();
    return c::error_reply(std::string(message));
  };
  if (!state.call) return refuse(kNoOpenCall);
  if (generation != state.generation) return refuse(kStaleMediaGeneration);
  OpenCall& call = *state.call;
  // Once a publisher or subscription exists, key records may already be due, and an endpoint
  // attached then would have missed them. A second endpoint is refused for the same call.
  if (call.publisher || !call.subscriptions.empty() || call.endpoint) {
    return refuse(kEndpointCommitted);
  }
  auto checked = crypto_worker::ipc::check_socket_descriptor(std::move(endpoint));
  if (!checked) return refuse(kInvalidEndpoint);
  endpoint = std::move(*checked);
  if (::shutdown(endpoint.get(), SHUT_RD) != 0) return refuse(kInvalidEndpoint);
  // The second field is in microseconds, hence the factor of 1000: 250 ms would become 250,000. It
  // has to stay below one million, so the limit must be under a second.
  const timeval timeout{0, kSendTimeoutMs * 1000};
  // Bounds how long a write may block, so an RTC worker that stops reading can't hold this worker
  // up indefinitely.
  if (::setsockopt(endpoint.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return refuse(kUnboundedWrites);
  }
  call.endpoint = std::move(endpoint);
  return c::reply::CallReply{generation, cr::Done{}};
}

}  // namespace marvek::crypto_worker::calls
