// Reads arbitrary bytes as what one device hands the other while linking. The first byte picks
// the typed link code, a SPAKE2 link message (then finished against a fixed offer), the new
// device's keys (then checked against a fixed exchange), a sealed bundle (then opened with a
// fixed link's keys) or the bundle's JSON data. What a reader accepts must encode back to the
// input, or read back to the same record.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "crypto-worker/state/records.hpp"
#include "identity/codec/link_messages.hpp"
#include "identity/link/link.hpp"

using namespace marvek;
namespace il = marvek::identity::link;
namespace codec = marvek::identity::codec;

namespace {

// Repeatable randomness, so that a failing input fails again.
const identity::crypto::RandomSource& fixed_random() {
  static const identity::crypto::RandomSource source =
      [](std::span<std::uint8_t> out) -> Result<void, identity::IdentityError> {
    std::uint8_t next = 0x5a;
    for (auto& b : out) b = next = static_cast<std::uint8_t>(next * 13 + 7);
    return {};
  };
  return source;
}

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Link {
  il::OfferState offer;
  il::OfferResult offered;
  identity::DeviceKeys device;
  il::LinkKeys keys;
};

const Link& fixed_link() {
  static const Link link = [] {
    auto offer = *il::start_offer(bytes_of("1-2345-6789"), fixed_random());
    auto join = *il::start_join(bytes_of("1-2345-6789"), fixed_random());
    auto device = *identity::keystore::generate_device_keys(fixed_random());
    auto joined = *il::finish_join(join, offer.message, device, "Phone");
    auto offered = *il::finish_offer(offer, join.message);
    return Link{std::move(offer), std::move(offered), std::move(device), std::move(joined.keys)};
  }();
  return link;
}

void same(const Bytes& again, ByteView in) {
  if (!std::equal(again.begin(), again.end(), in.begin(), in.end())) std::abort();
}

void run(std::uint8_t pick, ByteView in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  switch (pick % 5) {
    case 0:
      if (auto code = il::parse_link_code(text)) {
        const auto view = code->view();
        const std::string_view trimmed(reinterpret_cast<const char*>(view.data()), view.size());
        auto again = il::parse_link_code(trimmed);
        if (!again || !(again->view().size() == view.size())) std::abort();
      }
      break;
    case 1:
      if (auto payload = codec::decode_link_pake_message(in)) {
        same(codec::encode_link_pake_message(*payload), in);
        (void)il::finish_offer(fixed_link().offer, *payload);
      }
      break;
    case 2:
      if (auto offer = codec::decode_link_device_offer(in)) {
        same(codec::encode_link_device_offer(*offer), in);
        (void)il::check_device_offer(fixed_link().offered, *offer);
      }
      break;
    case 3:
      if (auto bundle = codec::decode_sealed_link_bundle(in)) {
        same(codec::encode_sealed_link_bundle(*bundle), in);
        (void)il::open_link_bundle(fixed_link().device, fixed_link().keys, *bundle, 1'800'000'000);
      }
      break;
    default:
      if (auto data = json::from_text<crypto_worker::state::LinkData>(text)) {
        auto written = json::to_text(*data, json::Style::Compact);
        if (!written) break;  // a text that is not UTF-8 cannot be written
        auto again = json::from_text<crypto_worker::state::LinkData>(*written);
        if (!again || !(*again == *data)) std::abort();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  run(data[0], ByteView(data + 1, size - 1));
  return 0;
}
