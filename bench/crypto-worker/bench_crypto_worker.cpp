// Decoding the largest kind of request (an audit with a 6 MiB proof), writing a 1 MiB sealed
// store file on tmpfs (two fsyncs included), and turning an identity state document of N bytes
// into its sealed bytes and back (no file, no fsync), each beside a copy of the same size. A save
// seals in pieces on their way to the file, so here the pieces are sealed and dropped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "crypto-worker/main/main.hpp"
#include "crypto-worker/state/documents.hpp"
#include "crypto-worker/store/store.hpp"
#include "identity/codec/sealed_value.hpp"
#include "ipc/base64.hpp"

namespace {

using namespace marvek;
namespace c = marvek::ipc::records::crypto;

void BM_Memcpy_Baseline(benchmark::State& state) {
  const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
  Bytes target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_DecodeRequest(benchmark::State& state) {
  const c::CryptoRequest audit = c::request::Audit{
      "server", Bytes(148, 1), Bytes(static_cast<std::size_t>(state.range(0)), 2)};
  const Bytes frame = ipc::framing::encode_frame(1, audit, SIZE_MAX).value();
  const ByteView payload = ByteView(frame).subspan(4);
  for (auto _ : state) {
    auto request = crypto_worker::main::decode_request_frame(payload);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_WriteSealed(benchmark::State& state) {
  std::string pattern = "/dev/shm/marvek-bench-crypto-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no tmpfs at /dev/shm");
    return;
  }
  const std::filesystem::path dir(pattern);
  {
    auto store = crypto_worker::store::open_store(dir, dir / crypto_worker::store::kKeyFile);
    if (!store) {
      state.SkipWithError("cannot open the store");
    } else {
      const Bytes plain(static_cast<std::size_t>(state.range(0)), 3);
      for (auto _ : state) {
        if (!crypto_worker::store::write_sealed_file(*store, "state", plain)) {
          state.SkipWithError("write failed");
          break;
        }
      }
    }
  }
  (void)files::remove_tree(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A state whose JSON text is exactly `size` bytes: device certificates of 3,373 bytes (base64),
// the rest in the device name.
crypto_worker::state::State state_of_size(std::size_t size) {
  namespace st = crypto_worker::state;
  st::State s;
  const std::size_t fixed = st::write_state(s)->size();
  const std::size_t entry = marvek::ipc::base64::encoded_length(3373) + 3;  // quotes and comma
  while (fixed + (s.own_devices.size() + 1) * entry + 4096 < size) {
    s.own_devices.push_back(st::ByteString{Bytes(3373, 0xA5)});
  }
  const std::size_t now = st::write_state(s)->size();
  s.device_name.assign(size - now, 'n');
  return s;
}

void BM_SaveState(benchmark::State& state) {
  const auto document = state_of_size(static_cast<std::size_t>(state.range(0)));
  const SecretArray<32> key;
  const crypto_worker::store::PieceWriter drop = [](ByteView piece) -> Result<void, IoError> {
    benchmark::DoNotOptimize(piece.data());
    return {};
  };
  for (auto _ : state) {
    auto text = crypto_worker::state::write_state(document);
    auto sealer = crypto_worker::store::StoreFileSealer::start(key.view(), text->size());
    if (!sealer || !sealer->run(text->view(), drop)) {
      state.SkipWithError("sealing failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_LoadState(benchmark::State& state) {
  const auto document = state_of_size(static_cast<std::size_t>(state.range(0)));
  const SecretArray<32> key;
  const Bytes sealed = identity::codec::seal_store_file(
                           key.view(), crypto_worker::state::write_state(document)->view())
                           .value();
  for (auto _ : state) {
    auto plain = identity::codec::open_store_file(key.view(), sealed);
    auto read = crypto_worker::state::read_state(
        std::string_view(reinterpret_cast<const char*>(plain->view().data()), plain->size()));
    if (!read) {
      state.SkipWithError("reading failed");
      break;
    }
    benchmark::DoNotOptimize(read->device_name.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Memcpy_Baseline)->Arg(1 << 20)->Arg(6'291'456)->Arg(8'388'608)->Arg(16'777'000);
BENCHMARK(BM_SaveState)->Arg(1 << 20)->Arg(8'388'608)->Arg(16'777'000);
BENCHMARK(BM_LoadState)->Arg(1 << 20)->Arg(8'388'608)->Arg(16'777'000);
BENCHMARK(BM_DecodeRequest)->Arg(6'291'456);
BENCHMARK(BM_WriteSealed)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
