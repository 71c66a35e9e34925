// The content worker's image work against what it cannot do without: FitImage against one
// quality-85 JPEG encode of the same picture, the fast downscale and the JPEG stripper against
// copying their input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "content/image/blocks.hpp"
#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "content/image/pixels.hpp"
#include "content/strip/strip.hpp"

namespace {

using namespace marvek;
using content::image::Image;

// Smooth shapes with grain, like a photograph.
Image photo(std::uint32_t w, std::uint32_t h, std::uint8_t channels) {
  // The loops below write three channels per pixel, so a fourth one keeps the 255 set here and the
  // picture is opaque. `channels` must be at least 3: with fewer, the last pixel's writes would
  // run past the end of the buffer.
  Image image{w, h, channels, Bytes(std::size_t{w} * h * channels, 255)};
  std::mt19937 random(11);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::uint8_t c = 0; c < 3; ++c) {
        // The waves stay within 128 ± 90 and the grain adds 0 to 7, so values lie between 38 and
        // 225 and the cast never wraps.
        image.pixels[(std::size_t{y} * w + x) * channels + c] = static_cast<std::uint8_t>(
            128 + 90 * std::sin(x / (50.0 + 20 * c)) * std::cos(y / 70.0) + (random() & 7));
      }
    }
  }
  return image;
}

const Image& photo_1600() {
  static const Image image = photo(1600, 1000, 3);
  return image;
}

void fit_image(benchmark::State& state) {
  // The picture is turned into a PNG file before the loop, so this encode is not part of the
  // result.
  const Bytes file = content::image::encode_png(photo_1600()).value();
  for (auto _ : state) {
    auto fitted = content::image::fit_to_limit(file, 262'144, 1);
    benchmark::DoNotOptimize(fitted);
  }
}

void jpeg_encode_baseline(benchmark::State& state) {
  for (auto _ : state) {
    auto jpeg = content::image::encode_jpeg(photo_1600(), 85);
    benchmark::DoNotOptimize(jpeg);
  }
}

// Four channels make this 4096 * 4096 * 4 = 67,108,864 bytes, the size the matching memcpy
// baseline is registered with.
const Image& square_4096() {
  static const Image image = photo(4096, 4096, 4);
  return image;
}

void fast_downscale(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The downscale is handed its input by move, so each pass needs its own copy. It is made while
    // the clock is stopped, since copying 64 MiB would otherwise be counted as scaling.
    Image copy = square_4096();
    state.ResumeTiming();
    Image small = content::image::fast_downscale(std::move(copy), 360, 360);
    benchmark::DoNotOptimize(small.pixels.data());
  }
  // Counts the source bytes and not those of the small result, which makes the rate comparable
  // with the memcpy of the same source.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * square_4096().pixels.size()));
}

void memcpy_baseline(benchmark::State& state, std::size_t bytes) {
  const Bytes from(bytes, 7);
  Bytes to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    // Tells the compiler that the target may be read elsewhere, so it cannot drop copies that
    // write the same bytes again.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A JPEG of 8 MiB: metadata, tables, and entropy-coded data with stuffed bytes and restarts.
Bytes jpeg_8mib() {
  Bytes f = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x',  'i',  'f', 0,  0, 'M',
             'M',  0,    42,   0,    0,    0,    8,   0xFF, 0xDB, 0,   67, 0};
  f.insert(f.end(), 64, 1);
  const Bytes frame = {0xFF, 0xC0, 0, 17,   8, 0x10, 0,    0x10, 0,    3,    1,
                       0x11, 0,    2, 0x11, 1, 3,    0x11, 1,    0xFF, 0xDA, 0,
                       12,   3,    1, 0,    2, 0x11, 3,    0x11, 0,    0x3F, 0};
  f.insert(f.end(), frame.begin(), frame.end());
  std::mt19937 random(3);
  // Stops two bytes early to leave room for the closing marker. A pass may append two bytes, so
  // the file ends at 8 MiB or one byte more.
  while (f.size() < (8u << 20) - 2) {
    const auto b = static_cast<std::uint8_t>(random());
    f.push_back(b);
    // Inside entropy-coded data a 0xFF needs a 0x00 after it, or it would be read as the start of
    // a marker. Where the size just after the 0xFF is a multiple of 4,096, a restart marker is
    // written instead.
    if (b == 0xFF) f.push_back(f.size() % 4096 == 0 ? 0xD0 : 0x00);
  }
  f.push_back(0xFF);
  f.push_back(0xD9);
  return f;
}

void strip_jpeg(benchmark::State& state) {
  const Bytes file = jpeg_8mib();
  for (auto _ : state) {
    auto out = content::strip::strip_metadata(file);
    // A refused file could return early and look like a very fast strip, so it is reported as an
    // error.
    if (!out) state.SkipWithError("not stripped");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The lambda runs during static initialization, before main() starts the benchmarks; the stored 0
// has no use of its own. Registering by hand allows names that pair each case with its baseline by
// the part after the slash, and lets one memcpy function serve two sizes through its extra
// argument.
const int registered = [] {
  benchmark::RegisterBenchmark("BM_FitImage/1600x1000", fit_image)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_JpegEncode_Baseline/1600x1000", jpeg_encode_baseline)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FastDownscale/4096to360", fast_downscale)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Memcpy_Baseline/4096to360", memcpy_baseline,
                               std::size_t{4096} * 4096 * 4)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StripJpeg/8MiB", strip_jpeg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Memcpy_Baseline/8MiB", memcpy_baseline, std::size_t{8} << 20)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
