// What a desktop handler pays to hand one command to a server: the registry lookup under its
// mutex, the scope check and the channel offer, against a bare offer to a bounded channel of the
// same capacity. Both drain their channel every 32 offers in the same way, so every offer
// succeeds and the drain costs the same on both sides.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "base/runtime.hpp"
#include "client/native/delivery.hpp"
#include "client/native/server/voice_rules.hpp"

namespace {

using namespace marvek;
using client::native::SessionCommand;
namespace cmd = session::connection::command;
namespace native = client::native;

constexpr std::size_t kDrainEvery = native::kCommandCapacity;

void drain(session::connection::Receiver<SessionCommand>& receiver) {
  while (receiver.try_receive()) {
  }
}

// The server's command receiver, taken out of its task so the benchmark drains it itself.
struct Taken {
  std::optional<session::connection::Receiver<SessionCommand>> commands;
};

boost::asio::awaitable<void> park(std::unique_ptr<native::ServerTaskInputs> inputs) {
  for (;;) {
    std::optional<std::uint8_t> signal = co_await inputs->signals.receive();
    if (!signal) co_return;
  }
}

void BM_SendServerCommand(benchmark::State& state) {
  runtime::Runtime rt;
  auto taken = std::make_shared<Taken>();
  native::NativeHooks hooks;
  hooks.server_task = [taken](std::unique_ptr<native::ServerTaskInputs> inputs) {
    if (!taken->commands) taken->commands.emplace(std::move(inputs->commands));
    return park(std::move(inputs));
  };
  const session::layout::Profile profile;
  native::Settings settings;
  auto [client, events] =
      native::start_native_client(rt, profile, std::move(settings), std::move(hooks));
  native::ServerConnectRequest server;
  server.server_id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  (void)native::connect_server(*client, server, std::nullopt, false);
  // The other servers a desktop would hold.
  for (int i = 0; i < 7; ++i) {
    native::ServerConnectRequest other = server;
    other.server_id[0] = static_cast<char>('g' + i);
    (void)native::connect_server(*client, other, std::nullopt, false);
  }
  std::size_t sent = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    auto outcome = native::send_server_command(*client, server.server_id, cmd::JoinChannel{1});
    refused += !outcome;
    benchmark::DoNotOptimize(outcome);
    if (++sent % kDrainEvery == 0) drain(*taken->commands);
  }
  if (refused != 0) state.SkipWithError("an offer was refused");
  taken->commands.reset();
  client.reset();
}
BENCHMARK(BM_SendServerCommand);

void BM_ChannelTrySend_Baseline(benchmark::State& state) {
  runtime::Runtime rt;
  auto [sender, receiver] =
      session::connection::make_channel<SessionCommand>(rt.executor(), native::kCommandCapacity);
  std::size_t sent = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    const bool queued = sender.try_send(cmd::JoinChannel{1});
    refused += !queued;
    benchmark::DoNotOptimize(queued);
    if (++sent % kDrainEvery == 0) drain(receiver);
  }
  if (refused != 0) state.SkipWithError("an offer was refused");
}
BENCHMARK(BM_ChannelTrySend_Baseline);

// What the driver does with one captured packet: the checks, the frame command, the offer to the
// connection; against offering a frame made beforehand. Both copy one 120-byte packet.
void BM_DriverVoicePacket(benchmark::State& state) {
  runtime::Runtime rt;
  auto [sender, receiver] =
      session::connection::make_channel<SessionCommand>(rt.executor(), native::kCommandCapacity);
  native::VoiceGate gate;
  gate.revision = 3;
  gate.self_mute = false;
  gate.effective = 48'000;
  const native::VoicePacket prepared{marvek::Bytes(120, 0x5A), 3, false};
  std::uint64_t frame_number = 0;
  std::size_t sent = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    native::VoicePacket packet = prepared;
    bool queued = false;
    if (native::voice_packet_passes(gate, packet)) {
      queued = sender.try_send(native::voice_frame(std::move(packet), frame_number));
    }
    refused += !queued;
    benchmark::DoNotOptimize(queued);
    if (++sent % kDrainEvery == 0) drain(receiver);
  }
  if (refused != 0) state.SkipWithError("an offer was refused");
}
BENCHMARK(BM_DriverVoicePacket);

void BM_CommandTrySend_Baseline(benchmark::State& state) {
  runtime::Runtime rt;
  auto [sender, receiver] =
      session::connection::make_channel<SessionCommand>(rt.executor(), native::kCommandCapacity);
  const cmd::SendVoiceFrame prepared{marvek::Bytes(120, 0x5A), 0, 0.0F, 1.0F, false, 0};
  std::size_t sent = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    const bool queued = sender.try_send(cmd::SendVoiceFrame(prepared));
    refused += !queued;
    benchmark::DoNotOptimize(queued);
    if (++sent % kDrainEvery == 0) drain(receiver);
  }
  if (refused != 0) state.SkipWithError("an offer was refused");
}
BENCHMARK(BM_CommandTrySend_Baseline);

}  // namespace

BENCHMARK_MAIN();
