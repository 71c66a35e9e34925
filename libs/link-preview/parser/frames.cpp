/*
 * Encodes requests to the parsing worker, decodes its replies and holds both to fixed limits. For
 * a reply, take_reply_length judges the announced length before the payload is read,
 * decode_parser_reply then checks size, format and id, and check_parser_response judges the
 * contents of a decoded card.
 */
#include "link-preview/parser/frames.hpp"

#include <string>

#include "core/text.hpp"

namespace marvek::link_preview::parser {

namespace framing = ipc::framing;

Result<Bytes, IoError> encode_parser_request(std::uint64_t id,
                                             const PreviewParserRequest& request) {
  auto frame = framing::encode_frame(id, request, kRequestPayloadLimit);
  if (frame) return std::move(*frame);
  // Size gets a fixed message of its own; other framing errors keep theirs.
  if (frame.error().kind() == framing::WorkerFrameError::Kind::TooLarge) {
    return fail(IoError(IoErrorKind::Other, "worker frame too large"));
  }
  return fail(IoError(IoErrorKind::Other, frame.error().message()));
}

Result<PreviewParserReply, framing::WorkerFrameError> decode_parser_reply(
    ByteView payload, std::uint64_t expected_id) {
  if (payload.size() > kReplyPayloadLimit) {
    return fail(framing::WorkerFrameError::io(
        IoError(IoErrorKind::InvalidData, "preview parser reply frame limit")));
  }
  auto frame = framing::decode_frame<PreviewParserReply>(payload);
  if (!frame) return fail(std::move(frame).error());
  // Comes after decoding because the id is inside the payload. A mismatch means the reply belongs
  // to another request, so its message is discarded.
  if (frame->request_id != expected_id) {
    return fail(framing::WorkerFrameError::io(
        IoError(IoErrorKind::InvalidData, "preview parser reply identity")));
  }
  return std::move(frame->message);
}

bool take_reply_length(std::uint32_t length, std::uint64_t& attempt_reply_bytes) {
  if (length == 0 || length > kReplyPayloadLimit) return false;
  // Summed in 64 bits, so a large length cannot wrap. The prefix counts too: a 100-byte payload
  // uses up 104 bytes. The counter changes only when the frame is accepted.
  const std::uint64_t total = attempt_reply_bytes + length + framing::kPrefixSize;
  if (total > kAttemptReplyBytes) return false;
  attempt_reply_bytes = total;
  return true;
}

namespace {

bool clean_location(std::string_view text) {
  // The codec already refused text that is not UTF-8.
  return text.size() <= kLocationBytes && !core::text::has_control(text);
}

// Stricter than the location check: only 0x20 to 0x7E pass, so a non-ASCII letter is refused here
// though a location may hold it.
bool clean_content_type(std::string_view text) {
  if (text.size() > kContentTypeBytes) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

// An absent location or content type passes. The body limit follows what was asked for, not the
// content type the response claims, so a 3 MB body passes for a page and fails for an image.
bool check_parser_response(const PreviewCard& card, PreviewFetchKind kind) {
  if (card.format != kParserFormat) return false;
  if (card.status < 200 || card.status > 599) return false;
  if (card.location && !clean_location(*card.location)) return false;
  if (card.content_type && !clean_content_type(*card.content_type)) return false;
  const std::size_t limit = kind == PreviewFetchKind::HtmlPage ? kPageBodyBytes : kImageBodyBytes;
  return card.body.size() <= limit;
}

}  // namespace marvek::link_preview::parser
