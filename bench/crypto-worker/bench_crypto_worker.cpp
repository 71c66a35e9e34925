// Decoding the largest kind of request (an audit with a 6 MiB proof) and writing a 1 MiB sealed
// store file on tmpfs (two fsyncs included), each beside a copy of the same number of bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "crypto-worker/main/main.hpp"
#include "crypto-worker/store/store.hpp"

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

BENCHMARK(BM_Memcpy_Baseline)->Arg(1 << 20)->Arg(6'291'456);
BENCHMARK(BM_DecodeRequest)->Arg(6'291'456);
BENCHMARK(BM_WriteSealed)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
