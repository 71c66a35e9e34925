#include <gif_lib.h>
#include <libdeflate.h>
// jpeglib.h needs FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "content/image/image.hpp"
#include "content/strip/strip.hpp"

namespace marvek::content::image {

namespace {

bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t channels, const Limits& l) {
  return width >= 1 && height >= 1 && width <= l.largest_side && height <= l.largest_side &&
         width * height * channels <= l.memory;
}

std::uint8_t orientation_of(ByteView bytes) { return strip::file_orientation(bytes).value_or(1); }

// --- PNG: libpng's reader, which gives the first (default) image of an APNG. Samples are taken
// as stored, without gamma conversion: 16 bits are scaled to 8, palettes and low bit depths are
// expanded, and tRNS becomes alpha.
//
// libpng reads every chunk up to the image data and makes every check of the header. The image
// data of the common layouts (8 bits, no palette, no transparency chunk, not interlaced) is then
// inflated by libdeflate and unfiltered here, about twice as fast as zlib through libpng; any data
// that is not a plain whole stream with good checksums goes back to libpng's own reading, so
// whatever libpng refuses or mends is still refused or mended the same way.

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngSource {
  ByteView bytes;
  std::size_t at = 0;
};

void png_source_read(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > s->bytes.size() - s->at) png_error(png, "truncated");
  std::memcpy(out, s->bytes.data() + s->at, n);
  s->at += n;
}

void png_quiet(png_structp, png_const_charp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The header as stored, before libpng's transformations.
struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  int interlace;
  bool transparency;
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// The largest IDAT chunk libpng takes for this header with the chunk cap of `png_steps` (1 MiB):
// its length check, repeated so that a chunk it would refuse never takes the fast path.
std::uint64_t idat_chunk_limit(const PngHeader& h, unsigned channels) {
  const std::uint64_t row_factor =
      std::uint64_t{h.width} * channels * (h.bit_depth > 8 ? 2 : 1) + 1 + (h.interlace ? 6 : 0);
  std::uint64_t limit = std::uint64_t{h.height} * row_factor;
  limit += 6 + 5 * (limit / std::min<std::uint64_t>(row_factor, 32'566) + 1);
  return std::max<std::uint64_t>(std::min<std::uint64_t>(limit, 0x7FFF'FFFF), 1u << 20);
}

// The zlib stream of the run of IDAT chunks whose first data byte is at `at`, joined into `joined`
// when there are several; nothing when a chunk is cut short, too long or has a bad CRC.
std::optional<ByteView> idat_stream(ByteView bytes, std::size_t at, std::uint64_t chunk_limit,
                                    Bytes& joined) {
  static constexpr std::uint8_t kIdat[] = {'I', 'D', 'A', 'T'};
  if (at < 8) return std::nullopt;
  const std::size_t start = at - 8;
  std::size_t chunk = start;
  std::size_t pieces = 0;
  std::size_t total = 0;
  while (bytes.size() - chunk >= 12 && std::memcmp(bytes.data() + chunk + 4, kIdat, 4) == 0) {
    const std::uint32_t length = be32(bytes.data() + chunk);
    if (length > chunk_limit || bytes.size() - chunk - 12 < length) return std::nullopt;
    const std::uint8_t* type = bytes.data() + chunk + 4;
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != be32(type + 4 + length)) {
      return std::nullopt;
    }
    ++pieces;
    total += length;
    chunk += std::size_t{length} + 12;
  }
  if (pieces == 0) return std::nullopt;
  if (pieces == 1) return bytes.subspan(start + 8, total);
  joined.reserve(total);
  for (chunk = start; pieces > 0; --pieces) {
    const std::uint32_t length = be32(bytes.data() + chunk);
    joined.insert(joined.end(), bytes.data() + chunk + 8, bytes.data() + chunk + 8 + length);
    chunk += std::size_t{length} + 12;
  }
  return ByteView(joined);
}

// Rows are unfiltered in place: row y's filtered bytes start y + 1 bytes after the place of its
// pixels, so each write lands on bytes already read, and the row above is already final.
// Pixels of 3 and 4 bytes are worked one pixel at a time in 16-bit lanes, as the filters chain
// each pixel to the one before it.

#if defined(__SSE2__)
// Whole 4-byte words even for 3-byte pixels: the byte past each pixel is in the buffer (see
// `png_fast_rows`), its lane is never used, and the byte stored past a pixel is either the next
// pixel's, written next, or filtered data already read.
inline __m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
inline void store_pixel(std::uint8_t* p, __m128i lanes) {
  const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(p, &v, 4);
}

template <unsigned Bpp>
void sub_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += Bpp) {
    a = _mm_and_si128(_mm_add_epi16(a, load_pixel(in + i)), low);
    store_pixel(out + i, a);
  }
}

template <unsigned Bpp>
void average_pixels(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
                    std::size_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, load_pixel(prior + i)), 1);
    a = _mm_and_si128(_mm_add_epi16(load_pixel(in + i), mean), low);
    store_pixel(out + i, a);
  }
}

__m128i absolute(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
__m128i pick(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <unsigned Bpp>
void paeth_pixels(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
                  std::size_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  __m128i corner = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = load_pixel(prior + i);
    const __m128i to_b = _mm_sub_epi16(b, corner);
    const __m128i to_a = _mm_sub_epi16(a, corner);
    const __m128i pa = absolute(to_b);
    const __m128i pb = absolute(to_a);
    const __m128i pc = absolute(_mm_add_epi16(to_b, to_a));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to the left, then to the one above.
    const __m128i nearest =
        pick(_mm_cmpeq_epi16(smallest, pa), a, pick(_mm_cmpeq_epi16(smallest, pb), b, corner));
    a = _mm_and_si128(_mm_add_epi16(load_pixel(in + i), nearest), low);
    store_pixel(out + i, a);
    corner = b;
  }
}
#endif

// One row unfiltered into `out` from its filtered bytes `in` (at or after `out`) and the row
// above `prior` (zeros for the first); false for a filter type over 4. `Bpp` bytes per pixel.
template <unsigned Bpp>
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prior,
                  std::uint8_t* out, std::size_t n) {
#if defined(__SSE2__)
  if constexpr (Bpp >= 3) {
    switch (filter) {
      case 1:
        sub_pixels<Bpp>(in, out, n);
        return true;
      case 3:
        average_pixels<Bpp>(in, prior, out, n);
        return true;
      case 4:
        paeth_pixels<Bpp>(in, prior, out, n);
        return true;
      default:
        break;
    }
  }
#endif
  switch (filter) {
    case 0:
      std::memmove(out, in, n);
      return true;
    case 1:
      std::memmove(out, in, std::min<std::size_t>(n, Bpp));
      for (std::size_t i = Bpp; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + out[i - Bpp]);
      }
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
      return true;
    case 3: {
      const std::size_t head = std::min<std::size_t>(n, Bpp);
      for (std::size_t i = 0; i < head; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + (prior[i] >> 1));
      }
      for (std::size_t i = Bpp; i < n; i += Bpp) {
        for (unsigned c = 0; c < Bpp; ++c) {
          out[i + c] = static_cast<std::uint8_t>(
              in[i + c] + ((unsigned{out[i + c - Bpp]} + prior[i + c]) >> 1));
        }
      }
      return true;
    }
    case 4: {
      const std::size_t head = std::min<std::size_t>(n, Bpp);
      for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
      for (std::size_t i = Bpp; i < n; i += Bpp) {
        for (unsigned c = 0; c < Bpp; ++c) {
          const int a = out[i + c - Bpp];
          const int b = prior[i + c];
          const int corner = prior[i + c - Bpp];
          const int pa = std::abs(b - corner);
          const int pb = std::abs(a - corner);
          const int pc = std::abs(a + b - 2 * corner);
          const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : corner;
          out[i + c] = static_cast<std::uint8_t>(in[i + c] + predictor);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

template <unsigned Bpp>
bool unfilter_rows(std::uint8_t* data, std::size_t stride, std::uint32_t height,
                   const std::uint8_t* zeros) {
  const std::uint8_t* prior = zeros;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = data + std::size_t{y} * (stride + 1);
    std::uint8_t* out = data + std::size_t{y} * stride;
    if (!unfilter_row<Bpp>(in[0], in + 1, prior, out, stride)) return false;
    prior = out;
  }
  return true;
}

// The image data inflated and unfiltered straight into `image`, whose size and channels libpng
// has set; false (leaving the reading to libpng, which has read up to the first IDAT chunk's
// data at `source.at`) for any other layout or any data that is not plainly sound.
bool png_fast_rows(const PngSource& source, const PngHeader& h, const Limits& limits,
                   Image& image) {
  if (h.bit_depth != 8 || h.interlace != PNG_INTERLACE_NONE || h.transparency ||
      (h.color_type & PNG_COLOR_MASK_PALETTE) != 0) {
    return false;
  }
  const std::size_t stride = std::size_t{image.width} * image.channels;
  const std::uint64_t inflated = std::uint64_t{stride + 1} * image.height;
  if (inflated >= limits.memory) return false;
  Bytes joined;
  const auto stream =
      idat_stream(source.bytes, source.at, idat_chunk_limit(h, image.channels), joined);
  // zlib refuses a distance past the window the header names, libdeflate only one past the
  // start: the same once the window holds all the data.
  if (!stream || stream->empty() || ((*stream)[0] & 0x0F) != 8 || ((*stream)[0] >> 4) > 7 ||
      (((*stream)[0] >> 4) < 7 && inflated > std::uint64_t{256} << ((*stream)[0] >> 4))) {
    return false;
  }
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Free> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return false;
  // One byte more for the last pixel's whole word.
  image.pixels.resize(inflated + 1);
  std::size_t used = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream->data(), stream->size(),
                                    image.pixels.data(), inflated, &used,
                                    nullptr) != LIBDEFLATE_SUCCESS ||
      used != stream->size()) {
    return false;
  }
  joined = Bytes();
  const Bytes zeros(stride + 1, 0);
  std::uint8_t* data = image.pixels.data();
  bool done = false;
  switch (image.channels) {
    case 1:
      done = unfilter_rows<1>(data, stride, image.height, zeros.data());
      break;
    case 2:
      done = unfilter_rows<2>(data, stride, image.height, zeros.data());
      break;
    case 3:
      done = unfilter_rows<3>(data, stride, image.height, zeros.data());
      break;
    default:
      done = unfilter_rows<4>(data, stride, image.height, zeros.data());
      break;
  }
  image.pixels.resize(image.size_bytes());
  return done;
}

// Runs inside the setjmp frame: every value it changes lives in `r`, `source`, `rows` or
// `image`.
bool png_steps(PngRead& r, PngSource& source, const Limits& limits, bool fast, Image& image,
               std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &source, png_source_read);
  png_set_user_limits(r.png, limits.largest_side, limits.largest_side);
  // Text, profiles and the rest are never shown; their compressed forms could inflate without
  // bound, so they are skipped unread and any chunk buffer is capped.
  static constexpr png_byte kSkipped[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                          'i', 'T', 'X', 't', '\0', 'i', 'C', 'C', 'P', '\0',
                                          'e', 'X', 'I', 'f', '\0', 's', 'P', 'L', 'T', '\0'};
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_chunk_malloc_max(r.png, 1u << 20);
  png_set_chunk_cache_max(r.png, 256);
  png_read_info(r.png, r.info);
  const png_byte type = png_get_color_type(r.png, r.info);
  const PngHeader header{
      png_get_image_width(r.png, r.info),    png_get_image_height(r.png, r.info),
      png_get_bit_depth(r.png, r.info),      type,
      png_get_interlace_type(r.png, r.info), png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0};
  if (header.bit_depth == 16) png_set_scale_16(r.png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (type == PNG_COLOR_TYPE_GRAY && header.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (header.transparency) png_set_tRNS_to_alpha(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  const png_byte channels = png_get_channels(r.png, r.info);
  if (channels < 1 || channels > 4 || png_get_bit_depth(r.png, r.info) != 8 ||
      png_get_rowbytes(r.png, r.info) != std::size_t{width} * channels ||
      !fits(width, height, channels, limits)) {
    return false;
  }
  image.width = width;
  image.height = height;
  image.channels = channels;
  if (fast && png_fast_rows(source, header, limits, image)) return true;
  image.pixels.resize(image.size_bytes());
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = image.pixels.data() + std::size_t{y} * width * channels;
  }
  png_read_image(r.png, rows.data());
  return true;
}

}  // namespace

std::optional<Image> decode_png(ByteView bytes, const Limits& limits, bool fast) {
  PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (r.png == nullptr) return std::nullopt;
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return std::nullopt;
  PngSource source{bytes};
  Image image;
  std::vector<png_bytep> rows;
  if (!png_steps(r, source, limits, fast, image, rows)) return std::nullopt;
  return image;
}

namespace {

// --- JPEG: libjpeg-turbo, errors by longjmp out of the library.

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// A progressive file may repeat scans without end, and each one is another pass over every
// coefficient; common encoders write about ten.
constexpr int kMostJpegScans = 100;

void jpeg_scan_limit(j_common_ptr c) {
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMostJpegScans) jpeg_fail(c);
}

struct JpegRead {
  jpeg_decompress_struct info{};
  JpegError error{};
  jpeg_progress_mgr progress{};
  bool created = false;
  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Runs inside the setjmp frame: every value it changes lives in `r` or `image`.
bool jpeg_steps(JpegRead& r, ByteView bytes, const Limits& limits, Image& image) {
  if (setjmp(r.error.jump)) return false;
  jpeg_create_decompress(&r.info);
  r.created = true;
  // Set after the create call, which clears every field but the error manager.
  r.progress.progress_monitor = jpeg_scan_limit;
  r.info.progress = &r.progress;
  jpeg_mem_src(&r.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  const bool cmyk = r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK;
  const bool grey = r.info.jpeg_color_space == JCS_GRAYSCALE;
  r.info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const std::uint8_t out_channels = cmyk ? 4 : grey ? 1 : 3;
  if (!fits(r.info.image_width, r.info.image_height, out_channels, limits)) return false;
  image.width = r.info.image_width;
  image.height = r.info.image_height;
  image.channels = cmyk ? 3 : out_channels;
  const std::uint64_t out_bytes = std::uint64_t{image.width} * image.height * out_channels;
  // libjpeg takes 0 as no cap at all: a budget the pixels fill exactly leaves 1 byte, so a file
  // that needs whole-image coefficient arrays is refused like any other over the budget.
  r.info.mem->max_memory_to_use =
      static_cast<long>(std::max<std::uint64_t>(1, limits.memory - out_bytes));
  image.pixels.resize(out_bytes);
  jpeg_start_decompress(&r.info);
  const std::size_t stride = std::size_t{image.width} * out_channels;
  while (r.info.output_scanline < r.info.output_height) {
    JSAMPROW row = image.pixels.data() + stride * r.info.output_scanline;
    if (jpeg_read_scanlines(&r.info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&r.info);
  if (cmyk) {
    // Adobe writes CMYK inverted; the ink over black gives the colour.
    const bool inverted = r.info.saw_Adobe_marker;
    std::uint8_t* out = image.pixels.data();
    const std::uint8_t* in = image.pixels.data();
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i, in += 4) {
      const unsigned k = inverted ? in[3] : 255u - in[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? in[c] : 255u - in[c];
        *out++ = static_cast<std::uint8_t>(v * k / 255);
      }
    }
    image.pixels.resize(image.size_bytes());
  }
  return true;
}

std::optional<Image> decode_jpeg(ByteView bytes, const Limits& limits) {
  auto r = std::make_unique<JpegRead>();
  r->info.err = jpeg_std_error(&r->error.manager);
  r->error.manager.error_exit = jpeg_fail;
  r->error.manager.emit_message = jpeg_quiet;
  Image image;
  if (!jpeg_steps(*r, bytes, limits, image)) return std::nullopt;
  return image;
}

// --- GIF: giflib, record by record up to the first image.

struct GifSource {
  ByteView bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  const std::size_t take =
      std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->at);
  std::memcpy(out, s->bytes.data() + s->at, take);
  s->at += take;
  return static_cast<int>(take);
}

std::optional<Image> decode_gif(ByteView bytes, const Limits& limits) {
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &error);
  if (gif == nullptr) return std::nullopt;
  struct Close {
    GifFileType* g;
    ~Close() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } close{gif};
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) {
      return std::nullopt;
    }
    const std::uint64_t width = gif->SWidth > 0 ? gif->SWidth : d.Width;
    const std::uint64_t height = gif->SHeight > 0 ? gif->SHeight : d.Height;
    if (!fits(width, height, 4, limits) ||
        static_cast<std::uint64_t>(d.Width) > limits.largest_side ||
        static_cast<std::uint64_t>(d.Height) > limits.largest_side) {
      return std::nullopt;
    }
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = 4;
    image.pixels.assign(image.size_bytes(), 0);
    bool see_through = d.Left != 0 || d.Top != 0 || static_cast<std::uint64_t>(d.Width) < width ||
                       static_cast<std::uint64_t>(d.Height) < height;
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    const auto put_row = [&](std::uint64_t y) {
      if (y >= height) return;
      for (std::size_t x = 0; x < line.size(); ++x) {
        const std::uint64_t cx = static_cast<std::uint64_t>(d.Left) + x;
        if (cx >= width) break;
        const int index = line[x];
        std::uint8_t* p = &image.pixels[(y * width + cx) * 4];
        if (index == transparent) {
          see_through = true;
          continue;
        }
        if (index < map->ColorCount) {
          p[0] = map->Colors[index].Red;
          p[1] = map->Colors[index].Green;
          p[2] = map->Colors[index].Blue;
        }
        p[3] = 255;
      }
    };
    const int rows = d.Height;
    if (d.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < rows; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return std::nullopt;
          put_row(static_cast<std::uint64_t>(d.Top) + static_cast<std::uint64_t>(y));
        }
      }
    } else {
      for (int y = 0; y < rows; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return std::nullopt;
        put_row(static_cast<std::uint64_t>(d.Top) + static_cast<std::uint64_t>(y));
      }
    }
    if (!see_through) {
      // Every pixel is opaque: keep RGB.
      std::uint8_t* out = image.pixels.data();
      for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[0] = image.pixels[i];
        out[1] = image.pixels[i + 1];
        out[2] = image.pixels[i + 2];
        out += 3;
      }
      image.channels = 3;
      image.pixels.resize(image.size_bytes());
    }
    return image;
  }
}

// --- WebP: the demuxer finds the first frame, placed on the canvas.

std::optional<Image> decode_webp(ByteView bytes, const Limits& limits) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return std::nullopt;
  struct Delete {
    WebPDemuxer* d;
    ~Delete() { WebPDemuxDelete(d); }
  } del{demux};
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux, 1, &frame)) return std::nullopt;
  struct Release {
    WebPIterator* i;
    ~Release() { WebPDemuxReleaseIterator(i); }
  } release{&frame};
  const bool whole = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == int(width) &&
                     frame.height == int(height);
  const bool alpha = frame.has_alpha || !whole;
  Image image;
  image.channels = alpha ? 4 : 3;
  if (!fits(width, height, image.channels, limits) || frame.width <= 0 || frame.height <= 0 ||
      static_cast<std::uint64_t>(frame.x_offset) + frame.width > width ||
      static_cast<std::uint64_t>(frame.y_offset) + frame.height > height) {
    return std::nullopt;
  }
  image.width = width;
  image.height = height;
  if (whole) {
    image.pixels.resize(image.size_bytes());
    const int stride = static_cast<int>(width * image.channels);
    const auto* ok = alpha ? WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size,
                                                image.pixels.data(), image.pixels.size(), stride)
                           : WebPDecodeRGBInto(frame.fragment.bytes, frame.fragment.size,
                                               image.pixels.data(), image.pixels.size(), stride);
    if (ok == nullptr) return std::nullopt;
    return image;
  }
  image.pixels.assign(image.size_bytes(), 0);
  const std::size_t row = std::size_t{width} * 4;
  std::uint8_t* at = image.pixels.data() + static_cast<std::size_t>(frame.y_offset) * row +
                     static_cast<std::size_t>(frame.x_offset) * 4;
  const std::size_t span = (static_cast<std::size_t>(frame.height) - 1) * row +
                           static_cast<std::size_t>(frame.width) * 4;
  if (WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at, span,
                         static_cast<int>(row)) == nullptr) {
    return std::nullopt;
  }
  return image;
}

// --- BMP and ICO: the device-independent bitmap, read here.

std::uint32_t le32(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Mask {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;
  explicit Mask(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1u) == 0) ++shift;
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    return static_cast<std::uint8_t>(std::uint64_t{(pixel & mask) >> shift} * 255 / max);
  }
};

// The palette indices of a run-length coded bitmap (8 or 4 bits), rows from the top; pixels the
// codes skip keep index 0.
std::optional<Bytes> run_lengths(ByteView data, std::uint32_t width, std::uint32_t height,
                                 unsigned bits) {
  Bytes out(std::size_t{width} * height, 0);
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // from the bottom
  const auto put = [&](std::uint8_t index) {
    if (x < width && y < height) out[(height - 1 - y) * std::size_t{width} + x] = index;
    ++x;
  };
  std::size_t i = 0;
  while (i + 1 < data.size()) {
    const unsigned count = data[i];
    const unsigned value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count; ++k) {
        put(static_cast<std::uint8_t>(bits == 8 ? value : (k % 2 ? value & 15 : value >> 4)));
      }
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return out;
    } else if (value == 2) {
      if (i + 1 >= data.size()) return std::nullopt;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {
      const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (bytes > data.size() - i) return std::nullopt;
      for (unsigned k = 0; k < value; ++k) {
        const std::uint8_t b = data[i + (bits == 8 ? k : k / 2)];
        put(static_cast<std::uint8_t>(bits == 8 ? b : (k % 2 ? b & 15 : b >> 4)));
      }
      i += bytes + (bytes & 1);
    }
    if (y > height) return std::nullopt;
  }
  return out;  // a missing end code keeps what was drawn
}

// A bitmap whose header starts at `dib`. `pixels` is where its pixel array starts, from `dib`
// (nothing: right after the header and colour table). An icon's bitmap is twice as tall as its
// picture, the lower half its transparency mask, and keeps the fourth byte of 32-bit pixels as
// alpha.
std::optional<Image> decode_dib(ByteView dib, std::optional<std::uint64_t> pixels, bool icon,
                                const Limits& limits) {
  if (dib.size() < 12) return std::nullopt;
  const std::uint32_t header = le32(dib, 0);
  std::int64_t width;
  std::int64_t height;
  std::uint16_t bits;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::size_t entry = 4;
  if (header == 12) {
    width = le16(dib, 4);
    height = le16(dib, 6);
    bits = le16(dib, 10);
    entry = 3;
  } else if (header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
    if (dib.size() < header) return std::nullopt;
    width = static_cast<std::int32_t>(le32(dib, 4));
    height = static_cast<std::int32_t>(le32(dib, 8));
    bits = le16(dib, 14);
    compression = le32(dib, 16);
    colors_used = le32(dib, 32);
  } else {
    return std::nullopt;
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (icon) height /= 2;
  if (width <= 0 || height <= 0) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::nullopt;
  }
  const bool fields = compression == 3 || compression == 6;
  const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
  if (compression != 0 && !fields && !rle) return std::nullopt;  // embedded JPEG or PNG
  if (rle && (icon || top_down)) return std::nullopt;
  if (fields && bits != 16 && bits != 32) return std::nullopt;
  std::size_t table = header;
  Mask r, g, b, a;
  if (bits == 16 || bits == 32) {
    if (fields) {
      const std::size_t at = header;
      const bool alpha_field = compression == 6 || header >= 56;
      if (header == 40) {
        const std::size_t n = compression == 6 ? 16 : 12;
        if (dib.size() < at + n) return std::nullopt;
        r = Mask(le32(dib, at));
        g = Mask(le32(dib, at + 4));
        b = Mask(le32(dib, at + 8));
        if (compression == 6) a = Mask(le32(dib, at + 12));
        table += n;
      } else {
        r = Mask(le32(dib, 40));
        g = Mask(le32(dib, 44));
        b = Mask(le32(dib, 48));
        if (alpha_field) {
          // A 52-byte header holds no alpha mask of its own: its place follows the header.
          if (dib.size() < 56) return std::nullopt;
          a = Mask(le32(dib, 52));
        }
      }
    } else if (bits == 16) {
      r = Mask(0x7C00);
      g = Mask(0x03E0);
      b = Mask(0x001F);
    } else {
      r = Mask(0x00FF0000);
      g = Mask(0x0000FF00);
      b = Mask(0x000000FF);
      if (icon) a = Mask(0xFF000000);
    }
    if (bits == 16 && (r.mask | g.mask | b.mask | a.mask) > 0xFFFF) return std::nullopt;
  }
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bits <= 8) {
    std::uint64_t n = colors_used == 0 ? (1u << bits) : colors_used;
    if (n > 256) return std::nullopt;
    if (dib.size() < table + n * entry) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::size_t at = table + i * entry;
      palette.push_back({dib[at + 2], dib[at + 1], dib[at]});
    }
    table += n * entry;
  }
  const bool alpha = a.mask != 0 || icon;
  Image image;
  image.channels = alpha ? 4 : 3;
  if (!fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), image.channels,
            limits)) {
    return std::nullopt;
  }
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  const std::uint64_t start = pixels.value_or(table);
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  const std::uint64_t mask_stride = (static_cast<std::uint64_t>(width) + 31) / 32 * 4;
  const std::uint64_t need = rle ? 0 : stride * rows + (icon ? mask_stride * rows : 0);
  if (start > dib.size() || dib.size() - start < need) return std::nullopt;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  if (rle) {
    auto indices = run_lengths(dib.subspan(start), image.width, image.height, bits);
    if (!indices) return std::nullopt;
    image.pixels.resize(image.size_bytes());
    for (std::size_t i = 0; i < indices->size(); ++i) {
      const std::uint8_t index = (*indices)[i];
      if (index < palette.size()) std::copy_n(palette[index].begin(), 3, &image.pixels[i * 3]);
    }
    return image;
  }
  image.pixels.resize(image.size_bytes());
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint64_t src_row = top_down ? y : rows - 1 - y;
    const std::uint8_t* in = dib.data() + start + src_row * stride;
    std::uint8_t* out = image.pixels.data() + y * image.width * image.channels;
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(width); ++x) {
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      if (bits <= 8) {
        const unsigned per = 8 / bits;
        const unsigned byte = in[x / per];
        const unsigned shift = 8 - bits * (x % per + 1);
        const unsigned index = (byte >> shift) & ((1u << bits) - 1);
        if (index < palette.size()) std::copy_n(palette[index].begin(), 3, rgba);
      } else if (bits == 24) {
        rgba[0] = in[x * 3 + 2];
        rgba[1] = in[x * 3 + 1];
        rgba[2] = in[x * 3];
      } else {
        const std::uint32_t p =
            bits == 16 ? le16(ByteView(in, stride), x * 2) : le32(ByteView(in, stride), x * 4);
        rgba[0] = r.get(p);
        rgba[1] = g.get(p);
        rgba[2] = b.get(p);
        if (a.mask != 0) rgba[3] = a.get(p);
      }
      if (rgba[3] != 255) any_alpha = true;
      std::copy_n(rgba, image.channels, out + x * image.channels);
    }
  }
  // An icon's 32-bit pixels carry alpha; when all of it is 0 the icon relies on its mask alone.
  if (icon && (bits < 32 || !any_alpha)) {
    const std::uint8_t* mask = dib.data() + start + stride * rows;
    for (std::uint64_t y = 0; y < rows; ++y) {
      const std::uint8_t* m = mask + (top_down ? y : rows - 1 - y) * mask_stride;
      for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(width); ++x) {
        const bool clear = (m[x / 8] >> (7 - x % 8)) & 1;
        image.pixels[(y * image.width + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return image;
}

std::optional<Image> decode_bmp(ByteView bytes, const Limits& limits) {
  if (bytes.size() < 26) return std::nullopt;
  const std::uint32_t offset = le32(bytes, 10);
  if (offset < 14) return std::nullopt;
  return decode_dib(bytes.subspan(14), offset - 14, false, limits);
}

std::optional<Image> decode_ico(ByteView bytes, const Limits& limits) {
  if (bytes.size() < 6) return std::nullopt;
  const std::size_t count = le16(bytes, 4);
  if (count == 0 || bytes.size() < 6 + 16 * count) return std::nullopt;
  // The largest picture, the deepest of equal ones.
  std::size_t best = 0;
  std::uint64_t best_key = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::uint64_t w = bytes[at] == 0 ? 256 : bytes[at];
    const std::uint64_t h = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
    const std::uint64_t key = (w * h) << 8 | std::min<std::uint16_t>(le16(bytes, at + 6), 255);
    if (key > best_key) {
      best_key = key;
      best = at;
    }
  }
  const std::uint64_t size = le32(bytes, best + 8);
  const std::uint64_t offset = le32(bytes, best + 12);
  if (offset > bytes.size() || bytes.size() - offset < size) return std::nullopt;
  const ByteView entry = bytes.subspan(offset, size);
  if (sniff(entry) == Format::Png) return decode_png(entry, limits, true);
  return decode_dib(entry, std::nullopt, true, limits);
}

}  // namespace

std::optional<Format> sniff(ByteView b) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const auto at = [&](std::size_t offset, std::string_view text) {
    return b.size() >= offset + text.size() &&
           std::memcmp(b.data() + offset, text.data(), text.size()) == 0;
  };
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (at(0, "GIF89a") || at(0, "GIF87a")) return Format::Gif;
  if (at(0, "RIFF") && at(8, "WEBP")) return Format::WebP;
  if (at(0, "BM")) return Format::Bmp;
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return Format::Ico;
  return std::nullopt;
}

std::optional<Decoded> decode_limited(ByteView bytes, const Limits& limits) {
  const auto format = sniff(bytes);
  if (!format || !limits.formats.has(*format)) return std::nullopt;
  std::optional<Image> image;
  switch (*format) {
    case Format::Png:
      image = decode_png(bytes, limits, true);
      break;
    case Format::Jpeg:
      image = decode_jpeg(bytes, limits);
      break;
    case Format::Gif:
      image = decode_gif(bytes, limits);
      break;
    case Format::WebP:
      image = decode_webp(bytes, limits);
      break;
    case Format::Bmp:
      image = decode_bmp(bytes, limits);
      break;
    case Format::Ico:
      image = decode_ico(bytes, limits);
      break;
  }
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  const bool exif_container =
      *format == Format::Jpeg || *format == Format::Png || *format == Format::WebP;
  return Decoded{std::move(*image), exif_container ? orientation_of(bytes) : std::uint8_t{1}};
}

}  // namespace marvek::content::image
