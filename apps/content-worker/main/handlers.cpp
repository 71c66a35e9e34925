/*
 * Turns one decoded content request into one reply by dispatching on the request's type to a small
 * handler. answer() wraps dispatch() so that a failed allocation still becomes a reply, and
 * preview jobs pass through preview_outcome(), which checks the job's format before the work and
 * the finished outcome after it. The handlers keep no state of their own; the HighlightCell is
 * handed by reference to those that render Markdown or parse a page. Where Base64 input has a
 * budget, the text is measured before decoding and the bytes afterwards, so the first check that
 * fails decides the error.
 */
#include "content-worker/main/handlers.hpp"

#include <new>
#include <string>
#include <type_traits>

#include "content/error/content_error.hpp"
#include "content/image/blocks.hpp"
#include "content/markdown/render.hpp"
#include "content/markup/convert.hpp"
#include "content/preview/page.hpp"
#include "content/preview/thumbnail.hpp"
#include "content/strip/strip.hpp"
#include "core/message_text.hpp"
#include "ipc/base64.hpp"
#include "ipc/host.hpp"

namespace marvek::content_worker::main {

namespace {

namespace records = ipc::records;
namespace request = records::content_request;
namespace reply = records::content_reply;
namespace job = records::preview_job;
namespace outcome = records::preview_outcome;
using records::ContentReply;
using records::PreviewFailureKind;
using records::PreviewOutcome;

inline constexpr std::uint32_t kThumbnailSide = 400;
// Each text limit here is the padded Base64 length of the byte limit that follows it: 8,388,608
// bytes need 2,796,203 groups of four characters, which is 11,184,812. Change such a pair
// together. The byte limit is still needed, because a text of that length without padding decodes
// to 8,388,609 bytes, one too many.
inline constexpr std::size_t kThumbnailText = 11'184'812;
inline constexpr std::size_t kThumbnailBytes = 8'388'608;
inline constexpr std::size_t kPageText = 13'981'016;
inline constexpr std::size_t kPageBytes = 10'485'760;
inline constexpr std::size_t kImageText = 2'796'204;
inline constexpr std::size_t kImageBytes = 2'097'152;
inline constexpr std::size_t kAltBytes = 512;
inline constexpr std::uint32_t kCardWidth = 640;
inline constexpr std::uint32_t kCardHeight = 360;

ContentReply error_reply(std::string text) { return reply::Error{std::move(text)}; }
ContentReply error_reply(const content::ContentError& error) {
  return reply::Error{content::error_text(error)};
}
ContentReply invalid_image() { return error_reply(content::ContentError::invalid_image()); }

// The outcome carries this side's own format number, whatever number the job came with.
PreviewOutcome failed(PreviewFailureKind kind) {
  return outcome::Failed{records::kPreviewFormat, kind};
}
// A handler's own failure kind k stands as it is below 3 and as 3 from there on.
PreviewFailureKind handler_kind(std::uint8_t k) {
  return k < 3 ? static_cast<PreviewFailureKind>(k) : PreviewFailureKind::Invalid;
}

ContentReply markdown(content::markdown::HighlightCell& cell, const request::Markdown& r) {
  auto document = content::markdown::render(cell, r.text);
  if (!document) return error_reply(document.error());
  // Without the move the whole document would be copied, since *document is not a plain local that
  // a return moves by itself.
  return std::move(*document);
}

// Works in two stages: the markup becomes tagged text, and that text goes through the same
// Markdown renderer. The reply holds both, so the tagged text may be moved out only once the
// document has been built from it.
ContentReply markup(content::markdown::HighlightCell& cell, const request::Markup& r) {
  auto tagged = content::markup::render(r.text);
  if (!tagged) return error_reply(tagged.error());
  auto document = content::markdown::render(cell, *tagged);
  if (!document) return error_reply(document.error());
  return reply::Converted{std::move(*tagged), std::move(*document)};
}

// Shared last step of picture, icon and data_url: an empty optional becomes the invalid-image
// error, otherwise the block is the document's sole content.
ContentReply image_document(std::optional<records::block::Image> image) {
  if (!image) return invalid_image();
  records::Document document;
  document.blocks.emplace_back(std::move(*image));
  return document;
}

ContentReply picture(const request::Picture& r) {
  const auto bytes = ipc::base64::decode(r.data);
  if (!bytes) return error_reply(kInvalidBase64);
  return image_document(content::image::fitted_block(*bytes, 96, 96));
}

ContentReply icon(const request::Icon& r) {
  const auto bytes = ipc::base64::decode(r.data);
  if (!bytes) return error_reply(kInvalidBase64);
  return image_document(content::image::small_block(*bytes));
}

ContentReply data_url(const request::DataUrl& r) {
  const auto image = core::message_text::decode_image_data_url(r.text);
  if (!image) return invalid_image();
  return image_document(content::image::fitted_block(image->bytes, 1600, 1000));
}

// The cheap checks come first, and their order shows in the reply: a width of 401 with an
// over-long text is answered with the dimensions error. Both sides must lie between 1 and 400.
ContentReply thumbnail(const request::Thumbnail& r) {
  if (r.width == 0 || r.width > kThumbnailSide || r.height == 0 || r.height > kThumbnailSide) {
    return error_reply(kThumbnailDimensions);
  }
  if (r.data.size() > kThumbnailText) return error_reply(kThumbnailInput);
  const auto bytes = ipc::base64::decode(r.data);
  if (!bytes) return error_reply(kInvalidBase64);
  if (bytes->size() > kThumbnailBytes) return error_reply(kThumbnailInput);
  auto made = content::image::png_thumbnail(*bytes, r.width, r.height);
  if (!made) return invalid_image();
  return reply::Thumbnail{made->width, made->height, ipc::base64::encode(made->png)};
}

ContentReply fit_image(const request::FitImage& r) {
  const auto bytes = ipc::base64::decode(r.data);
  if (!bytes) return error_reply(kInvalidBase64);
  auto fitted = content::image::fit_to_limit(*bytes, r.limit, static_cast<std::uint8_t>(r.size));
  // Here the failure brings its own error, which is passed on instead of the general invalid-image
  // reply.
  if (!fitted) return error_reply(fitted.error());
  return reply::Fitted{std::move(fitted->message), std::move(fitted->preview)};
}

ContentReply strip_metadata(const request::StripMetadata& r) {
  const auto bytes = ipc::base64::decode(r.data);
  if (!bytes) return error_reply(kInvalidBase64);
  const auto cleaned = content::strip::strip_metadata(*bytes);
  if (!cleaned) return invalid_image();
  return reply::Stripped{ipc::base64::encode(*cleaned)};
}

PreviewOutcome parse_page(content::markdown::HighlightCell& cell, const job::ParsePage& j) {
  // The length and the flag are settled before decoding, so a flagged page whose body is not
  // Base64 gives Unsupported, not Invalid.
  if (j.body.size() > kPageText || j.flag) return failed(PreviewFailureKind::Unsupported);
  const auto body = ipc::base64::decode(j.body);
  if (!body) return failed(PreviewFailureKind::Invalid);
  if (body->size() > kPageBytes) return failed(PreviewFailureKind::Unsupported);
  auto page = content::preview::parse_page(cell, *body, j.charset);
  if (!page) return failed(handler_kind(page.error()));
  return outcome::Page{records::kPreviewFormat, std::move(page->title),
                       std::move(page->description), std::move(page->image),
                       std::move(page->image_alt)};
}

PreviewOutcome make_thumbnail(const job::MakeThumbnail& j) {
  // Both limits are inclusive: an alt of 512 bytes passes, while 513 is refused before the image
  // text is decoded.
  if (j.image.size() > kImageText || j.alt.size() > kAltBytes) {
    return failed(PreviewFailureKind::Unsupported);
  }
  const auto image = ipc::base64::decode(j.image);
  if (!image) return failed(PreviewFailureKind::Invalid);
  if (image->size() > kImageBytes) return failed(PreviewFailureKind::Unsupported);
  auto made = content::preview::make_thumbnail(*image, j.alt);
  if (!made) return failed(handler_kind(made.error()));
  return outcome::Thumbnail{records::kPreviewFormat,
                            made->format,
                            ipc::base64::encode(made->image),
                            made->width,
                            made->height,
                            std::move(made->alt)};
}

PreviewOutcome decode_thumbnail(const job::DecodeThumbnail& j) {
  // The image arrives here as bytes, so there is no Base64 text to measure or decode; the pixels
  // are encoded on the way out. An empty image, a zero side, a width of 641 or an alt that is not
  // a plain label, such as one with two spaces in a row, gives Unsupported.
  if (j.image.bytes.empty() || j.image.bytes.size() > records::kMaxCardImage || j.width == 0 ||
      j.width > kCardWidth || j.height == 0 || j.height > kCardHeight ||
      !ipc::host::is_plain_label(j.alt, kAltBytes)) {
    return failed(PreviewFailureKind::Unsupported);
  }
  auto pixels =
      content::preview::decode_thumbnail(j.image_format, j.image.bytes, j.width, j.height, j.alt);
  if (!pixels) return failed(handler_kind(pixels.error()));
  return outcome::Pixels{records::kPreviewFormat, j.width, j.height, ipc::base64::encode(*pixels)};
}

PreviewOutcome preview_outcome(content::markdown::HighlightCell& cell,
                               const records::PreviewJob& j) {
  // The generic lambda reads the format without knowing which job it holds. It is compared before
  // anything else, so a job of another format gets Format even when its other fields break limits
  // too.
  const std::uint16_t format = std::visit([](const auto& v) { return v.format; }, j);
  if (format != records::kPreviewFormat) return failed(PreviewFailureKind::Format);
  PreviewOutcome result = std::visit(
      [&cell](const auto& v) -> PreviewOutcome {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, job::ParsePage>) {
          return parse_page(cell, v);
        } else if constexpr (std::is_same_v<T, job::MakeThumbnail>) {
          return make_thumbnail(v);
        } else {
          return decode_thumbnail(v);
        }
      },
      j);
  // Successes and failures alike must pass the host's check of preview replies; an outcome that
  // does not is replaced by a bare Invalid instead of being sent.
  if (!ipc::host::check_preview_reply(result)) return failed(PreviewFailureKind::Invalid);
  return result;
}

// The branch is picked at compile time for each alternative. The last one names no type, so a new
// request type without its own branch lands in strip_metadata and does not compile unless it
// converts to StripMetadata.
ContentReply dispatch(content::markdown::HighlightCell& cell, const records::ContentRequest& r) {
  return std::visit(
      [&cell](const auto& v) -> ContentReply {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, request::Markdown>) {
          return markdown(cell, v);
        } else if constexpr (std::is_same_v<T, request::Markup>) {
          return markup(cell, v);
        } else if constexpr (std::is_same_v<T, request::Picture>) {
          return picture(v);
        } else if constexpr (std::is_same_v<T, request::Thumbnail>) {
          return thumbnail(v);
        } else if constexpr (std::is_same_v<T, request::Preview>) {
          return reply::Preview{preview_outcome(cell, v.job)};
        } else if constexpr (std::is_same_v<T, request::Icon>) {
          return icon(v);
        } else if constexpr (std::is_same_v<T, request::DataUrl>) {
          return data_url(v);
        } else if constexpr (std::is_same_v<T, request::FitImage>) {
          return fit_image(v);
        } else {
          return strip_metadata(v);
        }
      },
      r);
}

}  // namespace

// Only std::bad_alloc is caught; other exceptions pass through to the caller.
ContentReply answer(content::markdown::HighlightCell& cell,
                    const records::ContentRequest& request) {
  try {
    return dispatch(cell, request);
  } catch (const std::bad_alloc&) {
    // Left of "::" the compiler looks up only namespaces, types and templates, so request:: still
    // means the alias although the parameter has the same name. A preview gets its failure inside
    // a Preview reply, where other requests get the image error.
    if (std::holds_alternative<request::Preview>(request)) {
      return reply::Preview{failed(PreviewFailureKind::Invalid)};
    }
    return invalid_image();
  }
}

}  // namespace marvek::content_worker::main
