#pragma once

// One file sent from a wormhole to another within the test's own process: the sender on a thread
// of its own, the receiver on the caller's, both with the given rendezvous and transit settings.

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"

namespace marvek::session::workers {

class CollectingSink final : public wormhole::transfer::Sink {
 public:
  Result<void, IoError> write(ByteView bytes) override {
    got.insert(got.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void, IoError> finish() override { return {}; }
  Bytes got;
};

// Joins the wormhole of `code`, asks for its offer and accepts it into `sink`.
inline Result<void, wormhole::WormholeError> receive_in_process(
    const wormhole::AppConfig& config, const wormhole::transfer::TransitConfig& transit,
    const wormhole::code::Code& code, CollectingSink& sink) {
  auto receiver = wormhole::Wormhole::join(config, code);
  if (!receiver) return fail(std::move(receiver).error());
  if (auto e = receiver->establish(); !e) return fail(std::move(e).error());
  wormhole::transfer::Receiver r(*receiver, transit);
  if (auto offer = r.request_offer(); !offer) return fail(std::move(offer).error());
  return r.accept([](std::uint64_t, std::uint64_t) {}, sink);
}

// The receiver's result, and the bytes it was given in `got`.
inline Result<void, wormhole::WormholeError> transfer_in_process(
    const wormhole::AppConfig& config, const wormhole::transfer::TransitConfig& transit,
    const Bytes& file, Bytes& got) {
  auto sender = wormhole::Wormhole::allocate(config, 2);
  if (!sender) return fail(std::move(sender).error());
  const wormhole::code::Code code = sender->code();
  std::thread send([&] {
    if (!sender->establish()) return;
    auto read = [&](std::uint64_t offset,
                    std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
      const std::size_t n = std::min<std::size_t>(out.size(), file.size() - offset);
      std::memcpy(out.data(), file.data() + offset, n);
      return n;
    };
    (void)wormhole::transfer::send_file(*sender, transit, read, "f.bin", file.size(),
                                        [](std::uint64_t, std::uint64_t) {});
  });
  CollectingSink sink;
  const auto result = receive_in_process(config, transit, code, sink);
  if (!result) sender->abort();
  send.join();
  got = std::move(sink.got);
  return result;
}

}  // namespace marvek::session::workers
