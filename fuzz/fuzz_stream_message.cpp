// Arbitrary bytes through the call-key message openers: the envelope, the publisher's intake of
// requests and confirms (also sealed first, so the body parsers see the bytes), the grant and
// channel bodies of a subscription, direct messages and the call-link parser. The first byte
// chooses the opener. Nothing may crash, and whatever is accepted has its fixed size.
#include <cstdlib>
#include <string_view>

#include "stream/direct.hpp"
#include "stream/exchange.hpp"
#include "stream/link.hpp"

namespace {

using namespace marvek;
using namespace marvek::stream;
using namespace marvek::stream::exchange;

constexpr std::uint64_t kNow = 1'700'000'000'000;

const StreamKeys& keys() {
  static const StreamKeys k = derive_stream_keys(Key32());
  return k;
}

// One fixed request, so that a subscription can be rebuilt for every input.
const Subscription& fixed_request() {
  static const Subscription s = [] {
    auto started = start_subscription(keys(), kNow);
    if (!started) std::abort();
    return std::move(*started);
  }();
  return s;
}

SubscriberExchange requested() {
  const auto& r = std::get<Requested>(fixed_request().state.phase);
  return SubscriberExchange{Requested{r.expiry, r.seed.clone(), r.body}, keys().clone(),
                            fixed_request().state.id};
}

SubscriberExchange granted() {
  return SubscriberExchange{Granted{1, DirectChannel{Key32(), 0, 0, 5, 6}, 0, Key32()},
                            keys().clone(), SubscriberId{}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: {
      auto opened = open_signal(keys(), input);
      if (opened && opened->body.size() + kEnvelopeOverhead != input.size()) std::abort();
      break;
    }
    case 1:
    case 2: {
      PublisherExchange publisher(keys().clone());
      Bytes envelope(input.begin(), input.end());
      if (data[0] % 7 == 2 && !input.empty()) {
        auto sealed = seal_signal(keys(), input[0], input.subspan(1));
        if (!sealed) break;
        envelope = std::move(*sealed);
      }
      auto accepted = accept_signal(publisher, 1, envelope, kNow);
      if (accepted && !*accepted && publisher.pending.size() != 1) std::abort();
      if (accepted) (void)rekey(publisher, kNow);
      break;
    }
    case 3: {
      SubscriberExchange subscription = requested();
      auto result = accept_grant(subscription, input, kNow);
      if (result && result->confirm.size() != kConfirmBody + kEnvelopeOverhead) std::abort();
      break;
    }
    case 4: {
      SubscriberExchange subscription = granted();
      (void)accept_channel(subscription, input);
      break;
    }
    case 5: {
      DirectChannel channel{Key32(), 0, 0, 5, 6};
      auto payload = open_direct(channel, input);
      if (payload && payload->size() + kDirectOverhead != input.size()) std::abort();
      break;
    }
    default: {
      const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
      auto link = link::parse_call_link(text, "calls.example");
      if (link && text.size() > link::kMaxLinkLength) std::abort();
      break;
    }
  }
  return 0;
}
