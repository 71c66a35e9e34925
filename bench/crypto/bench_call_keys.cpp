// The call keys' hot paths: the publisher's largest rekey (32 pending requests, so 32 X-Wing
// encapsulations, and 16 channel messages for 48 subscribers in all) beside 32 bare X-Wing
// encapsulations, and a subscriber catching up 64 missed channel messages beside accepting the
// next one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "crypto/kem/xwing.hpp"
#include "stream/exchange.hpp"

namespace {

using namespace marvek;
using namespace marvek::stream;
using namespace marvek::stream::exchange;

constexpr std::uint64_t kNow = 1'700'000'000'000;

StreamKeys call_keys() { return derive_stream_keys(Key32()); }

// Opens an envelope and returns its body without the leading kIdSize bytes, the form that
// accept_grant and accept_channel are given below. The result is a copy, so it does not depend on
// `opened`. A failure here is a broken set-up and ends the program.
Bytes body_after_id(const StreamKeys& keys, const Bytes& envelope) {
  auto opened = open_signal(keys, envelope);
  if (!opened) std::abort();
  return Bytes(opened->body.begin() + kIdSize, opened->body.end());
}

// Plays the subscriber's first step and keeps none of its state, so these peers can only load the
// publisher and never accept a grant.
void subscribe(PublisherExchange& publisher, std::uint64_t peer, std::uint64_t now) {
  auto started = start_subscription(publisher.keys, now);
  if (!started || !accept_signal(publisher, peer, started->envelope, now)) std::abort();
}

// Splits 48 peers into subscribers and waiting requests. With 32 pending, peers 1 to 16 are taken
// in by the first rekey and peers 17 to 48 ask afterwards, so a timed rekey sends 32 + 16 = 48
// messages. The argument must not exceed 48, as the unsigned subtraction would wrap.
void BM_RekeyWorstCase(benchmark::State& state) {
  const auto pending_count = static_cast<std::uint64_t>(state.range(0));
  PublisherExchange publisher(call_keys());
  for (std::uint64_t peer = 1; peer <= 48 - pending_count; ++peer) subscribe(publisher, peer, kNow);
  // Must come before the second group subscribes; otherwise all 48 requests would still be waiting
  // at the first timed rekey.
  if (!rekey(publisher, kNow)) std::abort();
  for (std::uint64_t peer = 49 - pending_count; peer <= 48; ++peer) {
    subscribe(publisher, peer, kNow);
  }
  const std::size_t entries = publisher.subscribers.size();
  std::vector<PendingRequest> pending = publisher.pending;
  std::uint64_t now = kNow;
  for (auto _ : state) {
    now += 1'000;
    auto out = rekey(publisher, now);
    if (!out || out->messages.size() != 48) state.SkipWithError("rekey failed");
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    // A rekey turns the waiting requests into subscribers. Cutting the list back to its earlier
    // length, which relies on new entries being added at the end, and restoring the requests gives
    // the next pass the same work. The clock is stopped meanwhile.
    publisher.subscribers.erase(
        publisher.subscribers.begin() + static_cast<std::ptrdiff_t>(entries),
        publisher.subscribers.end());
    publisher.pending = pending;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RekeyWorstCase)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_XWingEncaps_Baseline(benchmark::State& state) {
  auto key = crypto::xwing::DecapsulationKey::from_seed(std::array<std::uint8_t, 32>{1});
  if (!key) std::abort();
  std::array<std::uint8_t, 64> randomness{};
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      // Varies the input within a pass, so the 32 encapsulations are not identical.
      randomness[0] = static_cast<std::uint8_t>(i);
      auto enc = crypto::xwing::encapsulate(key->public_key(), randomness);
      benchmark::DoNotOptimize(enc);
    }
  }
}
BENCHMARK(BM_XWingEncaps_Baseline)->Arg(32)->Unit(benchmark::kMillisecond);

// A granted subscription and the channel bodies of counters 1 to 65.
struct Channel {
  SubscriberExchange subscription;
  std::vector<Bytes> bodies;
};

// Runs the handshake in its required order: request, rekey that answers with the grant, acceptance
// of the grant, confirmation back to the publisher. The following 65 rekeys yield the channel
// messages, which are stored without being shown to the subscriber, so its state stays at the
// start.
Channel channel() {
  PublisherExchange publisher(call_keys());
  auto started = start_subscription(publisher.keys, kNow);
  if (!started || !accept_signal(publisher, 1, started->envelope, kNow)) std::abort();
  auto out = rekey(publisher, kNow);
  if (!out) std::abort();
  auto granted =
      accept_grant(started->state, body_after_id(publisher.keys, out->messages.at(0).second), kNow);
  if (!granted || !accept_signal(publisher, 1, granted->confirm, kNow)) std::abort();
  Channel result{std::move(started->state), {}};
  for (int i = 1; i <= 65; ++i) {
    auto next = rekey(publisher, kNow + 1'000 * static_cast<std::uint64_t>(i));
    if (!next) std::abort();
    result.bodies.push_back(body_after_id(publisher.keys, next->messages.at(0).second));
  }
  return result;
}

// The argument is the counter of the message to accept, from 1 to 65. Since the state is put back
// to counter 0, 65 means catching up 64 missed messages and 1 means taking the next one.
void accept_at(benchmark::State& state) {
  Channel c = channel();
  auto& granted = std::get<Granted>(c.subscription.phase);
  const Key32 first = granted.channel_key.clone();
  const Bytes& body = c.bodies.at(static_cast<std::size_t>(state.range(0)) - 1);
  for (auto _ : state) {
    // Accepting a message advances the subscription, so without these resets the second pass would
    // offer a counter already used. `granted` refers into the subscription itself, so the writes
    // reach the state that accept_channel reads. Both benchmarks pay for the resets alike.
    granted.channel_key = first.clone();
    granted.channel_counter = 0;
    granted.epoch = 1;
    auto key = accept_channel(c.subscription, body);
    if (!key) state.SkipWithError("channel message refused");
    benchmark::DoNotOptimize(key);
  }
}

void BM_AcceptChannel(benchmark::State& state) { accept_at(state); }
BENCHMARK(BM_AcceptChannel)->Arg(65);

void BM_AcceptChannel_Baseline(benchmark::State& state) { accept_at(state); }
BENCHMARK(BM_AcceptChannel_Baseline)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
