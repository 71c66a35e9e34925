/*
 * Encodes pixel buffers in memory, as PNG through libpng and as JPEG through libjpeg. Each encoder
 * checks the picture, sets up a holder that owns the library's state, and makes the drawing calls
 * in a separate steps function behind a setjmp. A library error jumps back there and turns into a
 * false return, and the holder's destructor then releases the state. PNG bytes arrive through a
 * callback that enforces a length cap, while libjpeg fills a buffer of its own that is copied out
 * at the end.
 */
#include "content/image/encode.hpp"

// jpeglib.h needs FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <limits>
#include <memory>

#include "content/image/pixels.hpp"
#include "core/message_text.hpp"

namespace marvek::content::image {

namespace {

// --- PNG

struct PngSink {
  Bytes out;
  std::size_t cap = 0;
  bool over_cap = false;
};

// The held size never exceeds the cap, so the subtraction cannot wrap. With a cap of 100 and 90
// bytes held, a piece of 10 still fits and one of 11 stops the encoder.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // Bytes already written stay in the file, so passing the cap decides the file's length.
  if (n > sink->cap - sink->out.size()) {
    // Set before png_error, which does not return; this flag later tells Longer from Failed.
    sink->over_cap = true;
    png_error(png, "longer than wanted");
  }
  sink->out.insert(sink->out.end(), data, data + n);
}
// Given no flush function, libpng would use its default, which takes the io pointer for a FILE.
void png_no_flush(png_structp) {}
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

// Runs inside the setjmp frame; everything it changes lives in `w` and `out`.
bool png_steps(PngWrite& w, const Image& image, PngSink& out) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &out, png_append, png_no_flush);
  png_set_IHDR(w.png, w.info, image.width, image.height, 8,
               image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(w.png, Z_BEST_SPEED);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(w.png, w.info);
  const std::size_t stride = std::size_t{image.width} * image.channels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(w.png, image.pixels.data() + stride * y);
  }
  png_write_end(w.png, nullptr);
  return true;
}

// --- JPEG

struct JpegError {
  // Must stay the first member: jpeg_fail casts the manager's address back to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
[[noreturn]] void jpeg_fail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

struct JpegWrite {
  jpeg_compress_struct info{};
  JpegError error{};
  // Starting as null makes libjpeg allocate the output with malloc, hence the free in the
  // destructor.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegWrite() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

bool jpeg_steps(JpegWrite& w, const Image& rgb, std::uint8_t quality) {
  if (setjmp(w.error.jump)) return false;
  jpeg_create_compress(&w.info);
  w.created = true;
  jpeg_mem_dest(&w.info, &w.buffer, &w.size);
  w.info.image_width = rgb.width;
  w.info.image_height = rgb.height;
  w.info.input_components = 3;
  w.info.in_color_space = JCS_RGB;
  // Reads the input colour space, so that comes first, and resets quality and sampling, so those
  // come after.
  jpeg_set_defaults(&w.info);
  jpeg_set_quality(&w.info, quality, TRUE);
  for (int i = 0; i < 3; ++i) {
    w.info.comp_info[i].h_samp_factor = 1;
    w.info.comp_info[i].v_samp_factor = 1;
  }
  w.info.write_JFIF_header = TRUE;
  w.info.write_Adobe_marker = FALSE;
  w.info.optimize_coding = FALSE;
  w.info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&w.info, TRUE);
  const std::size_t stride = std::size_t{rgb.width} * 3;
  while (w.info.next_scanline < w.info.image_height) {
    // Writing a row advances next_scanline, which ends the loop; libjpeg only reads the samples,
    // though its row type is not const.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.pixels.data() + stride * w.info.next_scanline);
    jpeg_write_scanlines(&w.info, &row, 1);
  }
  jpeg_finish_compress(&w.info);
  return true;
}

}  // namespace

std::optional<Bytes> encode_png(const Image& image) {
  auto file = encode_png_within(image, std::numeric_limits<std::size_t>::max());
  if (!file) return std::nullopt;
  return std::move(*file);
}

Result<Bytes, PngStop> encode_png_within(const Image& image, std::size_t cap) {
  if (image.width == 0 || image.height == 0) return fail(PngStop::Failed);
  const Image* source = &image;
  Image converted;
  if (image.channels != 3 && image.channels != 4) {
    // Grey becomes RGB, and grey with alpha becomes RGBA.
    converted = image.has_alpha() ? to_rgba(image) : to_rgb(image);
    source = &converted;
  }
  PngWrite w;
  w.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (w.png == nullptr) return fail(PngStop::Failed);
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return fail(PngStop::Failed);
  PngSink sink;
  sink.cap = cap;
  // A first guess that the vector may outgrow: 300 × 200 RGB is 180,000 bytes and reserves 46,024,
  // or 11,024 under a cap of 10,000.
  sink.out.reserve(std::min(source->pixels.size() / 4, cap) + 1024);
  if (!png_steps(w, *source, sink)) return fail(sink.over_cap ? PngStop::Longer : PngStop::Failed);
  return std::move(sink.out);
}

std::optional<Bytes> encode_jpeg(const Image& rgb, std::uint8_t quality) {
  if (rgb.width == 0 || rgb.height == 0 || rgb.width > 65'535 || rgb.height > 65'535 ||
      rgb.channels != 3) {
    return std::nullopt;
  }
  auto w = std::make_unique<JpegWrite>();
  // Must precede jpeg_create_compress, which already reports its errors through this manager.
  w->info.err = jpeg_std_error(&w->error.manager);
  w->error.manager.error_exit = jpeg_fail;
  w->error.manager.emit_message = jpeg_quiet;
  if (!jpeg_steps(*w, rgb, quality)) return std::nullopt;
  return Bytes(w->buffer, w->buffer + w->size);
}

std::string img_element(bool jpeg, ByteView file) {
  return core::message_text::image_tag(file, jpeg);
}

}  // namespace marvek::content::image
