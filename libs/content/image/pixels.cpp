/*
 * Resizes, turns and converts interleaved 8-bit pictures whose rows follow each other without
 * padding. The smooth resize goes from `fit_size` through `taps`, which works out the source
 * weights for each axis, into `resample`, which runs one pass per axis over a float buffer and
 * rounds to bytes only at the end. For RGBA, `resize_to_fit` wraps that in a premultiply before
 * and an unpremultiply after. `fast_downscale` is a separate path that sums whole source pixels in
 * integers. Functions that take a picture by value build a new buffer or rewrite their own copy,
 * and update size and channel count together with the pixels.
 */
#include "content/image/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marvek::content::image {

namespace {

// The channels of one pixel as R, G, B, A.
void expand(const std::uint8_t* p, std::uint8_t channels, std::uint8_t out[4]) {
  // Grey is repeated into R, G and B, and a layout without alpha gets 255, fully opaque. Any count
  // other than 1 to 3 reads four bytes from `p`.
  switch (channels) {
    case 1:
      out[0] = out[1] = out[2] = p[0];
      out[3] = 255;
      break;
    case 2:
      out[0] = out[1] = out[2] = p[0];
      out[3] = p[1];
      break;
    case 3:
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = 255;
      break;
    default:
      std::copy_n(p, 4, out);
  }
}

// Goes through RGBA for each pixel and keeps the first `channels` bytes, so 4 to 3 drops alpha
// without blending, and 2 to 3 gives grey repeated three times.
Image convert(Image image, std::uint8_t channels) {
  if (image.channels == channels) return image;
  const std::size_t n = std::size_t{image.width} * image.height;
  Bytes out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t px[4];
    expand(&image.pixels[i * image.channels], image.channels, px);
    std::copy_n(px, channels, &out[i * channels]);
  }
  // `image.channels` must stay the source's count until the loop is done, because it sets the
  // stride and layout that `expand` reads.
  image.pixels = std::move(out);
  image.channels = channels;
  return image;
}

// The source coordinates that feed one target coordinate: weight j belongs to source `first` + j.
// The run has no gaps and, once `taps` is done, its weights add up to 1 but for float rounding.
struct Tap {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// The triangle filter's taps for each target coordinate.
std::vector<Tap> taps(std::uint32_t from, std::uint32_t to) {
  // Both counts must be at least 1: `to` is a divisor, and `from - 1` is unsigned and would wrap
  // at 0.
  std::vector<Tap> out(to);
  const double scale = double(from) / to;
  // When reducing, the triangle widens to cover all the sources between targets; when enlarging,
  // it stays at 1, which gives linear interpolation between two neighbours.
  const double support = std::max(scale, 1.0);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Pixel centres lie at half coordinates. For 4 to 2, target 0 has centre 1 and support 2, so
    // sources 0 to 3 get 0.75, 0.75, 0.25 and 0, which become about 0.43, 0.43, 0.14 and 0 after
    // the division by 1.75.
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    Tap& t = out[i];
    // Coordinates beyond the picture are left out instead of repeating the border pixel; the
    // division by `sum` makes up for the missing weight.
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, from - 1);
    t.first = static_cast<std::uint32_t>(first);
    double sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / support));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Keeps the division below from dividing by zero: a target without any weight copies the one
    // source under its centre.
    if (sum <= 0) {
      t.weights.assign(1, 1.0f);
      t.first = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, std::int64_t{from} - 1));
      continue;
    }
    // With weights adding up to 1, an area of one colour keeps its value, also at the borders
    // where part of the triangle was cut off.
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return out;
}

// One row through the horizontal taps, `C` samples a pixel. The channel count is fixed at compile
// time so the inner loop unrolls; each sum is added up in tap order, as a plain loop would.
template <int C, class T>
void filter_row(const T* in, const std::vector<Tap>& taps, float* out) {
  for (std::size_t x = 0; x < taps.size(); ++x) {
    const Tap& t = taps[x];
    // Widened before multiplying, so that the sample offset is not computed in 32 bits.
    const T* p = in + std::size_t{t.first} * C;
    const float* wt = t.weights.data();
    const std::size_t n = t.weights.size();
    float acc[C] = {};
    for (std::size_t j = 0; j < n; ++j, p += C) {
      for (int k = 0; k < C; ++k) acc[k] += wt[j] * static_cast<float>(p[k]);
    }
    for (int k = 0; k < C; ++k) out[x * C + k] = acc[k];
  }
}

// Turns the runtime channel count into the template argument. Any count but 1 to 3 is handled as
// four channels, so `in` and `out` must be laid out that way.
template <class T>
void filter_row(std::uint8_t c, const T* in, const std::vector<Tap>& taps, float* out) {
  switch (c) {
    case 1:
      return filter_row<1>(in, taps, out);
    case 2:
      return filter_row<2>(in, taps, out);
    case 3:
      return filter_row<3>(in, taps, out);
    default:
      return filter_row<4>(in, taps, out);
  }
}

// Four rows at once through the same taps, one row a vector lane: the same products and sums in
// the same order as `filter_row`, but four times as many independent sums to keep the adder busy.
using Lanes = float __attribute__((vector_size(16)));

// Transposes first, so that `lanes[i]` holds sample i of all four rows, then weighs four rows with
// each multiplication. `lanes` is scratch space owned by the caller and overwritten here; passing
// the same vector again saves an allocation per call. `samples` is the length of a row in samples,
// not pixels.
template <int C, class T>
void filter_four_rows(const T* const in[4], std::size_t samples, const std::vector<Tap>& taps,
                      float* const out[4], std::vector<Lanes>& lanes) {
  lanes.resize(samples);
  std::size_t i = 0;
#if defined(__SSE2__)
  // Only byte rows take this route; float rows, as in the second pass of `resample`, are loaded by
  // the plain loop below. Both fill `lanes` with the same values.
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Sixteen samples of each row at a time: the bytes interleaved row by row, then widened.
    const __m128i zero = _mm_setzero_si128();
    const auto row = [&](int r) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + i));
    };
    // Uses the low eight bytes only, which are two samples of four rows each. Interleaving with
    // zero extends the unsigned bytes to 16 and then 32 bits without changing them, and the copies
    // move the bits into the `Lanes` type.
    const auto widen = [&](__m128i four_samples) {
      const __m128i words = _mm_unpacklo_epi8(four_samples, zero);
      Lanes lo, hi;
      const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
      const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
      std::memcpy(&lo, &a, sizeof lo);
      std::memcpy(&hi, &b, sizeof hi);
      return std::pair{lo, hi};
    };
    // Stops while a full 16 bytes remain, so the loads stay within each row; the loop after the
    // block takes over at the same `i`.
    for (; i + 16 <= samples; i += 16) {
      const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
      const __m128i lo01 = _mm_unpacklo_epi8(r0, r1), hi01 = _mm_unpackhi_epi8(r0, r1);
      const __m128i lo23 = _mm_unpacklo_epi8(r2, r3), hi23 = _mm_unpackhi_epi8(r2, r3);
      // After the second interleave, `quads[q]` holds samples i + 4q to i + 4q + 3, each as its
      // four rows in order: `quads[1]` starts with sample i + 4 of rows 0, 1, 2 and 3.
      const __m128i quads[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23),
                                _mm_unpacklo_epi16(hi01, hi23), _mm_unpackhi_epi16(hi01, hi23)};
      for (int q = 0; q < 4; ++q) {
        for (int half = 0; half < 2; ++half) {
          // The high eight bytes moved down without a shift immediate, which unoptimised
          // builds cannot fold.
          const __m128i pair = half == 0 ? quads[q] : _mm_unpackhi_epi64(quads[q], quads[q]);
          const auto [first, second] = widen(pair);
          // Each half of a quad gives two samples: q = 2 with half = 1 fills i + 10 and i + 11.
          lanes[i + q * 4 + half * 2] = first;
          lanes[i + q * 4 + half * 2 + 1] = second;
        }
      }
    }
  }
#endif
  for (; i < samples; ++i) {
    lanes[i] = Lanes{static_cast<float>(in[0][i]), static_cast<float>(in[1][i]),
                     static_cast<float>(in[2][i]), static_cast<float>(in[3][i])};
  }
  for (std::size_t x = 0; x < taps.size(); ++x) {
    const Tap& t = taps[x];
    const Lanes* p = lanes.data() + std::size_t{t.first} * C;
    const float* wt = t.weights.data();
    const std::size_t n = t.weights.size();
    // Named sums, so that they stay in registers.
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (std::size_t j = 0; j < n; ++j, p += C) {
      const Lanes w = {wt[j], wt[j], wt[j], wt[j]};
      a0 += w * p[0];
      // Channels beyond `C` are dropped at compile time. `p[1]` to `p[3]` would otherwise belong
      // to the next pixels and could lie past the end of `lanes`.
      if constexpr (C > 1) a1 += w * p[1];
      if constexpr (C > 2) a2 += w * p[2];
      if constexpr (C > 3) a3 += w * p[3];
    }
    const Lanes acc[4] = {a0, a1, a2, a3};
    for (int r = 0; r < 4; ++r) {
      // Transposes back: `acc[k]` is channel k of four rows, and its element r goes to row r.
      for (int k = 0; k < C; ++k) out[r][x * C + k] = acc[k][r];
    }
  }
}

// The same channel dispatch as in the one-row version, with the same rule that other counts are
// treated as four.
template <class T>
void filter_four_rows(std::uint8_t c, const T* const in[4], std::size_t samples,
                      const std::vector<Tap>& taps, float* const out[4],
                      std::vector<Lanes>& lanes) {
  switch (c) {
    case 1:
      return filter_four_rows<1>(in, samples, taps, out, lanes);
    case 2:
      return filter_four_rows<2>(in, samples, taps, out, lanes);
    case 3:
      return filter_four_rows<3>(in, samples, taps, out, lanes);
    default:
      return filter_four_rows<4>(in, samples, taps, out, lanes);
  }
}

// Rounds halves away from zero, so 2.5 becomes 3, and clamps before narrowing because the cast to
// a byte would wrap a value outside 0 to 255.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
              std::uint32_t box_height) {
  const double bw = std::max<std::uint32_t>(box_width, 1);
  const double bh = std::max<std::uint32_t>(box_height, 1);
  // The smaller ratio makes both sides fit. 4000 × 3000 in a 1000 × 1000 box has ratios 0.25 and
  // 0.333, giving 1000 × 750. A picture smaller than the box gets a ratio above 1 and grows. The
  // picture's own sides must not be 0.
  const double ratio = std::min(bw / width, bh / height);
  const auto side = [&](std::uint32_t s) {
    const double v = std::round(s * ratio);
    // The lower bound keeps a thin picture alive: 1000 × 1 at ratio 0.1 would round to a height of
    // 0. The upper bound keeps the cast within 32 bits.
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

Image fast_downscale(Image image, std::uint32_t box_width, std::uint32_t box_height) {
  // Past this check the ratio is at most 1, so no target side exceeds its source side and each
  // target pixel covers at least one source pixel. The division by `n` below depends on that.
  if (image.width <= box_width && image.height <= box_height) return image;
  const Size to = fit_size(image.width, image.height, box_width, box_height);
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint8_t c = image.channels;
  // Target column t takes the source columns [t × w / tw, (t + 1) × w / tw); rows likewise.
  std::vector<std::uint32_t> edge(to.width + 1);
  // Neighbouring spans share an edge, so no column is skipped or counted twice. Ten columns into
  // four give edges 0, 2, 5, 7, 10 and spans of 2, 3, 2 and 3. The product is taken in 64 bits.
  for (std::uint32_t t = 0; t <= to.width; ++t) {
    edge[t] = static_cast<std::uint32_t>(std::uint64_t{t} * w / to.width);
  }
  Bytes out(std::size_t{to.width} * to.height * c);
  // Four slots a target whatever the channel count; the unused ones stay 0.
  std::vector<std::uint32_t> sums(std::size_t{to.width} * 4);
  std::uint32_t y = 0;
  for (std::uint32_t ty = 0; ty < to.height; ++ty) {
    const auto y_end = static_cast<std::uint32_t>((std::uint64_t{ty} + 1) * h / to.height);
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t rows = y_end - y;
    // `y` carries on from the previous target row, so the source is read once from top to bottom,
    // and the last `y_end` equals `h`.
    for (; y < y_end; ++y) {
      const std::uint8_t* in = image.pixels.data() + std::size_t{y} * w * c;
      for (std::uint32_t t = 0; t < to.width; ++t) {
        std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const std::uint8_t* p = in + std::size_t{edge[t]} * c;
        const std::uint8_t* end = in + std::size_t{edge[t + 1]} * c;
        switch (c) {
          case 4:
            for (; p < end; p += 4) {
              s0 += p[0];
              s1 += p[1];
              s2 += p[2];
              s3 += p[3];
            }
            break;
          case 3:
            for (; p < end; p += 3) {
              s0 += p[0];
              s1 += p[1];
              s2 += p[2];
            }
            break;
          case 2:
            for (; p < end; p += 2) {
              s0 += p[0];
              s1 += p[1];
            }
            break;
          default:
            for (; p < end; ++p) s0 += p[0];
        }
        std::uint32_t* s = &sums[std::size_t{t} * 4];
        s[0] += s0;
        s[1] += s1;
        s[2] += s2;
        s[3] += s3;
      }
    }
    std::uint8_t* o = out.data() + std::size_t{ty} * to.width * c;
    for (std::uint32_t t = 0; t < to.width; ++t) {
      const std::uint32_t n = (edge[t + 1] - edge[t]) * rows;
      for (std::uint8_t k = 0; k < c; ++k) {
        // Adding half the count rounds to the nearest value: a sum of 5 over 2 pixels gives (5 +
        // 1) / 2 = 3.
        o[t * c + k] = static_cast<std::uint8_t>((sums[std::size_t{t} * 4 + k] + n / 2) / n);
      }
    }
  }
  image.pixels = std::move(out);
  image.width = to.width;
  image.height = to.height;
  return image;
}

namespace {

// The filtering of `resize_to_fit` from `image` into `to`. With `release`, the source's pixels
// (which `release` names) are freed as soon as the first pass no longer needs them.
Image resample(const Image& image, Size to, Bytes* release) {
  // Size and channels are read from `image` while only its pixels may be released, so
  // `image.channels` is still valid at the end.
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint8_t c = image.channels;
  const auto tx = taps(w, to.width);
  const auto ty = taps(h, to.height);
  Bytes out(std::size_t{to.width} * to.height * c);
  // Whichever pass order keeps the intermediate buffer smaller.
  if (std::uint64_t{to.width} * h <= std::uint64_t{w} * to.height) {
    // Horizontal pass first. Ties land here too: 4000 × 3000 to 1000 × 750 compares 3,000,000 with
    // 3,000,000.
    std::vector<float> mid(std::size_t{to.width} * h * c);
    // Each source sample feeds about two targets: convert it once.
    std::vector<float> source_row(std::size_t{w} * c);
    std::vector<Lanes> lanes;
    std::uint32_t first_rows = 0;
    // Rows go in fours and up to three are left for the one-row loop: with h = 10, rows 0 to 7 run
    // here and 8 and 9 below.
    for (; first_rows + 4 <= h; first_rows += 4) {
      const std::uint8_t* in[4];
      float* m[4];
      for (std::uint32_t r = 0; r < 4; ++r) {
        in[r] = image.pixels.data() + std::size_t{first_rows + r} * w * c;
        m[r] = mid.data() + std::size_t{first_rows + r} * to.width * c;
      }
      filter_four_rows(c, in, std::size_t{w} * c, tx, m, lanes);
    }
    for (std::uint32_t y = first_rows; y < h; ++y) {
      const std::uint8_t* in = image.pixels.data() + std::size_t{y} * w * c;
      for (std::size_t i = 0; i < source_row.size(); ++i) source_row[i] = in[i];
      filter_row(c, source_row.data(), tx, mid.data() + std::size_t{y} * to.width * c);
    }
    // The source is not read after this point, since the second pass works from `mid`. Assigning
    // an empty buffer lets go of the storage before the remaining work allocates more.
    if (release != nullptr) *release = Bytes();
    const std::size_t row = std::size_t{to.width} * c;
    std::vector<float> acc(row);
    // Adds whole weighted rows instead of walking down columns, so memory is read in order. `acc`
    // must be cleared for each target row.
    for (std::uint32_t y = 0; y < to.height; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const Tap& t = ty[y];
      for (std::size_t j = 0; j < t.weights.size(); ++j) {
        const float* m = mid.data() + (t.first + j) * row;
        const float wj = t.weights[j];
        for (std::size_t i = 0; i < row; ++i) acc[i] += wj * m[i];
      }
      for (std::size_t i = 0; i < row; ++i) out[y * row + i] = to_byte(acc[i]);
    }
  } else {
    const std::size_t in_row = std::size_t{w} * c;
    // Vertical pass first. The vector starts at zero, so weighted source rows are added straight
    // into it.
    std::vector<float> mid(in_row * to.height);
    for (std::uint32_t y = 0; y < to.height; ++y) {
      float* m = mid.data() + y * in_row;
      const Tap& t = ty[y];
      for (std::size_t j = 0; j < t.weights.size(); ++j) {
        const std::uint8_t* in = image.pixels.data() + (t.first + j) * in_row;
        const float wj = t.weights[j];
        for (std::size_t i = 0; i < in_row; ++i) m[i] += wj * in[i];
      }
    }
    // Only now is the vertical pass over and the source no longer needed.
    if (release != nullptr) *release = Bytes();
    std::vector<float> target_row(std::size_t{to.width} * c);
    // Four finished rows lie one after another, just as they do in `out`, so a single loop can
    // round them all into place.
    std::vector<float> four_targets(std::size_t{to.width} * c * 4);
    std::vector<Lanes> lanes;
    std::uint32_t row = 0;
    for (; row + 4 <= to.height; row += 4) {
      const float* in[4];
      float* o[4];
      for (std::uint32_t r = 0; r < 4; ++r) {
        in[r] = mid.data() + (row + r) * in_row;
        o[r] = four_targets.data() + std::size_t{r} * to.width * c;
      }
      filter_four_rows(c, in, in_row, tx, o, lanes);
      std::uint8_t* dest = out.data() + std::size_t{row} * to.width * c;
      for (std::size_t i = 0; i < four_targets.size(); ++i) dest[i] = to_byte(four_targets[i]);
    }
    for (std::uint32_t y = row; y < to.height; ++y) {
      filter_row(c, mid.data() + y * in_row, tx, target_row.data());
      std::uint8_t* o = out.data() + std::size_t{y} * to.width * c;
      for (std::size_t i = 0; i < target_row.size(); ++i) o[i] = to_byte(target_row[i]);
    }
  }
  return Image{to.width, to.height, image.channels, std::move(out)};
}

// Expects four channels and leaves alpha alone. The cap matters because rounding can leave a
// colour above its alpha: 3 at alpha 2 would give 383. Alpha 0 has no colour to recover and would
// divide by zero, so the colour becomes 0.
void unpremultiply(Image& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const unsigned a = image.pixels[i + 3];
    for (int k = 0; k < 3; ++k) {
      image.pixels[i + k] =
          a == 0
              ? 0
              : static_cast<std::uint8_t>(std::min(255u, (image.pixels[i + k] * 255u + a / 2) / a));
    }
  }
}

}  // namespace

Image resize_to_fit(Image image, std::uint32_t box_width, std::uint32_t box_height,
                    bool premultiply) {
  if (image.width == box_width && image.height == box_height) return image;
  const Size to = fit_size(image.width, image.height, box_width, box_height);
  // The unchanged cases return before the premultiply, which loses precision, so such a picture
  // comes back byte for byte.
  if (to == Size{image.width, image.height}) return image;
  const bool alpha = premultiply && image.channels == 4;
  if (alpha) {
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      const unsigned a = image.pixels[i + 3];
      for (int k = 0; k < 3; ++k) {
        // Weighs colour by opacity, so that the hidden colour of transparent pixels does not bleed
        // into visible neighbours when they are averaged. 200 at alpha 128 becomes 25727 / 255 =
        // 100.
        image.pixels[i + k] = static_cast<std::uint8_t>((image.pixels[i + k] * a + 127) / 255);
      }
    }
  }
  // `image` is this function's own copy, so `resample` may empty its pixels midway. From here on
  // only `out` is used.
  Image out = resample(image, to, &image.pixels);
  if (alpha) unpremultiply(out);
  return out;
}

Image resize_copy_to_fit(const Image& image, std::uint32_t box_width, std::uint32_t box_height) {
  // Four channels need a premultiplied copy, so the by-value parameter makes one. Other layouts
  // are filtered straight from the caller's pixels, and the null `release` below leaves those in
  // place.
  if (image.channels == 4) return resize_to_fit(image, box_width, box_height);
  if (image.width == box_width && image.height == box_height) return image;
  const Size to = fit_size(image.width, image.height, box_width, box_height);
  if (to == Size{image.width, image.height}) return image;
  return resample(image, to, nullptr);
}

void premultiply_round_trip(Image& rgba) {
  // Stops before an incomplete last pixel. Low alpha loses the most: 200 at alpha 3 becomes 727 /
  // 255 = 2 and returns as 511 / 3 = 170.
  for (std::size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) {
    const unsigned a = rgba.pixels[i + 3];
    for (int k = 0; k < 3; ++k) {
      const unsigned p = (rgba.pixels[i + k] * a + 127) / 255;
      rgba.pixels[i + k] =
          a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p * 255u + a / 2) / a));
    }
  }
}

Image apply_orientation(Image image, std::uint8_t orientation) {
  // Orientation 1 is already upright, and values outside 1 to 8 are treated the same way.
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint8_t c = image.channels;
  // Orientations 5 to 8 swap the axes, so the target is h wide and w high; the number of bytes
  // stays the same.
  const bool turned = orientation >= 5;
  const std::uint32_t ow = turned ? h : w;
  const std::uint32_t oh = turned ? w : h;
  Bytes out(image.pixels.size());
  for (std::uint32_t y = 0; y < oh; ++y) {
    for (std::uint32_t x = 0; x < ow; ++x) {
      // The loop runs over target pixels and looks up the source of each, so every target pixel is
      // written once.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          // A quarter turn clockwise. For a 3 × 2 source, target (0, 0) takes source (0, 1), the
          // bottom left, and target (1, 0) takes source (0, 0), the top left.
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        default:  // 8
          // A quarter turn the other way: target (0, 0) takes the top right source pixel.
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::copy_n(&image.pixels[(std::size_t{sy} * w + sx) * c], c,
                  &out[(std::size_t{y} * ow + x) * c]);
    }
  }
  image.pixels = std::move(out);
  image.width = ow;
  image.height = oh;
  return image;
}

Image to_rgba(Image image) { return convert(std::move(image), 4); }
Image to_rgb(Image image) { return convert(std::move(image), 3); }

Image flatten_on_white(Image image) {
  if (!image.has_alpha()) return to_rgb(std::move(image));
  // Brings grey with alpha to four channels too, so the loop below has one stride to handle.
  image = to_rgba(std::move(image));
  const std::size_t n = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const unsigned a = p[3];
    for (int k = 0; k < 3; ++k) {
      // Works in place: the write position i × 3 + k is never ahead of the read position i × 4 +
      // k, and alpha is read before the first write. Black at alpha 128 gives 127 × 255 / 255 =
      // 127.
      image.pixels[i * 3 + k] = static_cast<std::uint8_t>((p[k] * a + (255 - a) * 255) / 255);
    }
  }
  // Cuts off the leftover tail only after the last pixel has been read.
  image.pixels.resize(n * 3);
  image.channels = 3;
  return image;
}

}  // namespace marvek::content::image
