/*
 * Serves one preview fetch as an exchange of frames: serve_preview() takes a Configure request,
 * then feeds Chunk requests holding raw HTTP response bytes to a ResponseReader, answering Nothing
 * until a Card or Failed reply ends the exchange. The reader appends chunks to pending_, parses
 * first the head and then the body from its front, and erases what has been consumed.
 * finish_response() builds the card from the fields gathered on the way. Bad content becomes a
 * Failed reply, while frame, id and descriptor faults end the run with a RunError.
 */
#include "content-worker/preview/fetch.hpp"

#include <array>
#include <limits>
#include <type_traits>
#include <variant>

#include "core/hex.hpp"

namespace marvek::content_worker::preview_fetch {

namespace {

namespace framing = ipc::framing;
namespace http = content::http;
using ipc::records::PreviewCharset;

// RunError has just the kinds Role and Frame, so a breach of the id order travels as an
// InvalidData I/O error inside Frame.
main::RunError invalid(std::string text) {
  return main::RunError::frame(
      ipc::WorkerFrameError::io(IoError(IoErrorKind::InvalidData, std::move(text))));
}

PreviewParserReply failed(ParserFailedKind kind) { return parser::reply::Failed{kind}; }

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Capitals are missing because the caller lowers the text first. The slash is let through here,
// and the caller checks that there is exactly one.
bool media_type_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '#' || c == '$' ||
         c == '&' || c == '+' || c == '-' || c == '.' || c == '/' || c == '^' || c == '_';
}

// The charset parameter of a Content-Type value: nothing when there is none.
Result<std::optional<std::string>, ParserFailedKind> charset_parameter(std::string_view value) {
  // For `text/html; charset="UTF-8"` the rest is ` charset="UTF-8"`, its name matches in any case,
  // and stripping the quotes leaves UTF-8. A value ending in a bare semicolon fails, since the
  // empty parameter has no equals sign.
  const std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return std::optional<std::string>();
  std::string_view rest = value.substr(semicolon + 1);
  std::optional<std::string> charset;
  for (std::size_t count = 1;; ++count) {
    // Eight parameters are accepted; a ninth makes the value malformed.
    if (count > 8) return fail(ParserFailedKind::Malformed);
    const std::size_t next = rest.find(';');
    const std::string_view parameter = trim(rest.substr(0, next));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) return fail(ParserFailedKind::Malformed);
    if (core::ascii_iequals(trim(parameter.substr(0, equals)), "charset")) {
      if (charset) return fail(ParserFailedKind::Malformed);
      std::string_view v = trim(parameter.substr(equals + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      // Semicolons are split without regard to quotes, so `charset="a;b"` is cut to `"a` and
      // refused below for its leftover quote.
      if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.empty() || v.find('"') != std::string_view::npos ||
          v.find('\\') != std::string_view::npos) {
        return fail(ParserFailedKind::Malformed);
      }
      charset = std::string(v);
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return charset;
}

}  // namespace

// Three results: an error for a bad frame, an empty optional when the input ends between frames,
// and otherwise the request with its id.
Result<std::optional<Request>, main::RunError> read_request(FdSource& input) {
  auto payload = framing::read_frame_or_end(input, parser::kRequestPayloadLimit);
  if (!payload) return fail(main::RunError::frame(std::move(payload).error()));
  if (!*payload) return std::optional<Request>();
  auto frame = framing::decode_frame<PreviewParserRequest>(**payload);
  if (!frame) return fail(main::RunError::frame(std::move(frame).error()));
  return std::optional<Request>(Request{frame->request_id, std::move(frame->message)});
}

Result<void, main::RunError> write_reply(int out_fd, std::uint64_t id,
                                         const PreviewParserReply& reply) {
  auto frame = framing::encode_frame(id, reply, parser::kReplyPayloadLimit);
  if (!frame) return fail(main::RunError::frame(std::move(frame).error()));
  if (auto written = write_all(out_fd, *frame); !written) {
    return fail(main::RunError::frame(ipc::WorkerFrameError::io(std::move(written).error())));
  }
  return {};
}

// An absent header is a success with no value, while a repeated one is Malformed, so callers need
// not choose between copies.
Result<std::optional<std::string>, ParserFailedKind> single_header(const http::ResponseHead& head,
                                                                   std::string_view name,
                                                                   std::size_t limit) {
  const auto values = head.values(name);
  if (values.empty()) return std::optional<std::string>();
  if (values.size() > 1) return fail(ParserFailedKind::Malformed);
  const std::string& v = *values.front();
  // A tab is noted without ending the scan, so a control or non-ASCII byte after it still gives
  // Malformed. A tab alone is answered like an over-long value, with SizeLimit.
  bool tab = false;
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') {
      tab = true;
    } else if (c < 0x20 || c > 0x7E) {
      return fail(ParserFailedKind::Malformed);
    }
  }
  if (v.size() > limit || tab) return fail(ParserFailedKind::SizeLimit);
  return std::optional<std::string>(v);
}

// Absent means that no charset was given; a label that is given but not known as UTF-8 is Other.
// The length is tested before trimming, so surrounding spaces count towards the 64.
PreviewCharset charset_of(const std::optional<std::string>& value) {
  if (!value) return PreviewCharset::Absent;
  if (value->size() > 64) return PreviewCharset::Other;
  const std::string_view label = trim(*value);
  for (const std::string_view utf8 : {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8",
                                      "unicode20utf8", "x-unicode20utf8"}) {
    if (core::ascii_iequals(label, utf8)) return PreviewCharset::Utf8;
  }
  return PreviewCharset::Other;
}

std::size_t ResponseReader::budget() const {
  return mode_ == PreviewFetchKind::HtmlPage ? parser::kPageBodyBytes : parser::kImageBodyBytes;
}

// The checks run before any member changes, so a refused chunk is not counted. streamed_ totals
// the raw bytes of the whole response, head included, which is why its limit is the body budget
// plus kHeadRoom; pending_ holds just the part not yet parsed.
PreviewParserReply ResponseReader::take(const parser::request::Chunk& chunk) {
  const std::size_t size = chunk.data.size();
  if (size > kChunkLimit) return failed(ParserFailedKind::SizeLimit);
  // An empty chunk is allowed only as the last one, where it marks the end of the response without
  // bringing data.
  if (size == 0 && !chunk.last) return failed(ParserFailedKind::Malformed);
  if (chunks_ >= kChunkCountLimit) return failed(ParserFailedKind::SizeLimit);
  if (streamed_ + size > budget() + kHeadRoom) return failed(ParserFailedKind::SizeLimit);
  if (pending_.size() + size > kPendingLimit) return failed(ParserFailedKind::SizeLimit);
  ++chunks_;
  streamed_ += size;
  pending_.append(reinterpret_cast<const char*>(chunk.data.data()), size);
  if (!head_done_) {
    // A reply here is final or asks for more input. With none, the head is complete, and whatever
    // followed it in the same chunk goes straight on to the body.
    if (auto reply = advance_head(chunk.last)) return std::move(*reply);
  }
  return advance_body(chunk.last);
}

std::optional<PreviewParserReply> ResponseReader::advance_head(bool last) {
  http::ResponseHead head;
  for (;;) {
    // head_consumed_ never exceeds kHeadLimit at this point, because a larger value returns below,
    // so the subtraction cannot wrap. Interim heads use up the same allowance as the final one.
    const std::size_t offer = std::min(pending_.size(), kHeadLimit - head_consumed_);
    auto step = http_.parse_head(std::string_view(pending_).substr(0, offer));
    if (!step) return failed(ParserFailedKind::Malformed);
    head_consumed_ += step->consumed;
    if (head_consumed_ > kHeadLimit) return failed(ParserFailedKind::SizeLimit);
    // Interim heads, such as 100 Continue, are dropped and the loop looks for the next head in the
    // bytes already held. Their number is limited as well as their size.
    if (step->head && step->head->interim()) {
      if (++interim_ > kInterimLimit) return failed(ParserFailedKind::SizeLimit);
      pending_.erase(0, step->consumed);
      continue;
    }
    if (!step->head) {
      // An incomplete head asks for another chunk while there is room. On the last chunk it is
      // truncated, and without room it is SizeLimit even if more was to come.
      const bool fits = pending_.size() + head_consumed_ < kHeadLimit;
      if (fits && !last) return PreviewParserReply(parser::reply::Nothing{});
      return failed(fits ? kTruncated : ParserFailedKind::SizeLimit);
    }
    // What stays in pending_ is the start of the body.
    pending_.erase(0, step->consumed);
    head = std::move(*step->head);
    break;
  }

  if (head.major != 1 || head.minor > 1 || head.status < 200) {
    return failed(ParserFailedKind::Unsupported);
  }
  if (head.fields.size() > kFieldLineLimit) return failed(ParserFailedKind::SizeLimit);
  auto encoding = single_header(head, "content-encoding", 32);
  if (!encoding) return failed(encoding.error());
  if (*encoding && !core::ascii_iequals(trim(**encoding), "identity")) {
    return failed(ParserFailedKind::Unsupported);
  }
  const std::size_t lengths = head.values("content-length").size();
  // Two lengths, or a length beside a transfer encoding, would leave it open where the body ends,
  // so neither is picked.
  if (lengths > 1 || (lengths == 1 && !head.values("transfer-encoding").empty())) {
    return failed(ParserFailedKind::Malformed);
  }
  auto content_type = single_header(head, "content-type", 256);
  if (!content_type) return failed(content_type.error());
  if (*content_type) {
    // "Text/HTML; charset=utf-8" gives the media type "text/html"; without a semicolon the whole
    // value is taken.
    const std::string_view value = **content_type;
    const std::string media = core::ascii_lowercase(trim(value.substr(0, value.find(';'))));
    if (media.size() > 128 || std::count(media.begin(), media.end(), '/') != 1 ||
        !std::all_of(media.begin(), media.end(), media_type_char)) {
      return failed(ParserFailedKind::Malformed);
    }
    auto charset = charset_parameter(value);
    if (!charset) return failed(charset.error());
    media_type_ = media;
    charset_ = charset_of(*charset);
  }
  auto location = single_header(head, "location", parser::kLocationBytes);
  if (!location) return failed(location.error());
  location_ = std::move(*location);
  status_ = head.status;

  const std::uint16_t s = head.status;
  // A redirect ends the response at its head: the card needs the location, and body bytes are left
  // unread.
  if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
    if (!location_) return failed(ParserFailedKind::Malformed);
    return finish_response();
  }
  if (!http_.start_body(head)) return failed(ParserFailedKind::Malformed);
  // An image that declares too great a length is refused before its body is read. A page is not,
  // because it may be cut at its budget.
  if (mode_ == PreviewFetchKind::ImageFile && http_.content_length() &&
      *http_.content_length() > parser::kImageBodyBytes) {
    return failed(ParserFailedKind::SizeLimit);
  }
  // Set last, once the whole head has been accepted; from then on chunks go directly to the body.
  head_done_ = true;
  return std::nullopt;
}

PreviewParserReply ResponseReader::advance_body(bool last) {
  std::array<std::uint8_t, kBodyStep> step_buffer;
  for (;;) {
    // `last` is passed along because an HTTP/1 body without a declared length ends with the
    // connection.
    auto step = http_.parse_body(pending_, last, step_buffer);
    if (!step) return failed(ParserFailedKind::Malformed);
    // A body of exactly the budget still fits. One byte more fails an image, while a page keeps
    // the part up to the budget and finishes at once.
    if (body_.size() + step->produced > budget()) {
      if (mode_ == PreviewFetchKind::ImageFile) return failed(ParserFailedKind::SizeLimit);
      // A page is used as far as the budget goes; the rest is never read.
      body_.insert(body_.end(), step_buffer.begin(),
                   step_buffer.begin() + static_cast<std::ptrdiff_t>(budget() - body_.size()));
      return finish_response();
    }
    body_.insert(body_.end(), step_buffer.begin(),
                 step_buffer.begin() + static_cast<std::ptrdiff_t>(step->produced));
    pending_.erase(0, step->consumed);
    if (step->done) {
      if (!pending_.empty()) return failed(ParserFailedKind::Malformed);  // bytes after the body
      return finish_response();
    }
    // Any progress calls for another step, as the parser may have stopped at a full buffer.
    // Without progress only new input can help, so the code below returns instead of spinning.
    if (step->consumed > 0 || step->produced > 0) continue;
    const bool fits = pending_.size() <= kHeadLimit;
    if (fits && !last) return parser::reply::Nothing{};
    return failed(fits ? kTruncated : ParserFailedKind::SizeLimit);
  }
}

PreviewParserReply ResponseReader::finish_response() {
  parser::PreviewCard card;
  card.status = status_;
  card.location = location_;
  card.content_type = media_type_;
  card.charset = charset_;
  card.body = std::move(body_);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  body_.clear();
  if (card.body.size() > budget()) return failed(ParserFailedKind::SizeLimit);
  // The finished card must also pass the parser protocol's own check for this mode before it is
  // sent.
  if (!parser::check_parser_response(card, mode_)) return failed(ParserFailedKind::Malformed);
  return parser::reply::Card{std::move(card)};
}

// A good run goes: Configure answered with Nothing, chunk 2 with Nothing, chunk 3 with a Card, and
// return. Unlike the content loop, input that ends early is an error here, since the exchange has
// to close with a Card or Failed reply.
Result<void, main::RunError> serve_preview(int in_fd, int out_fd) {
  FdSource input(in_fd);
  const auto unexpected_end = [] {
    return main::RunError::frame(
        ipc::WorkerFrameError::io(IoError(IoErrorKind::UnexpectedEnd, "unexpected end of input")));
  };
  auto first = MARVEK_TRY(read_request(input));
  if (!first) return fail(unexpected_end());
  if (first->id != parser::kConfigureId) return fail(invalid("preview parser initial ID"));
  const auto* configure = std::get_if<parser::request::Configure>(&first->request);
  // A wrong first request or format is answered with Malformed and counts as a completed run; a
  // wrong id, tested before it, gets no reply.
  if (!configure || configure->format != parser::kParserFormat) {
    return write_reply(out_fd, first->id, failed(ParserFailedKind::Malformed));
  }
  MARVEK_TRY_VOID(write_reply(out_fd, first->id, parser::reply::Nothing{}));
  ResponseReader reader(configure->kind);
  for (std::uint64_t expected = 2;; ++expected) {
    auto next = MARVEK_TRY(read_request(input));
    if (!next) return fail(unexpected_end());
    if (next->id != expected) return fail(invalid("preview parser request ID"));
    // Stopping at the largest id keeps ++expected from wrapping round to 0.
    if (expected == std::numeric_limits<std::uint64_t>::max()) {
      return fail(invalid("preview parser ID exhaustion"));
    }
    const auto* chunk = std::get_if<parser::request::Chunk>(&next->request);
    const PreviewParserReply reply =
        chunk ? reader.take(*chunk) : failed(ParserFailedKind::Malformed);
    MARVEK_TRY_VOID(write_reply(out_fd, expected, reply));
    // Any reply but Nothing is final, so the reader is not used again after a card or a failure.
    if (!std::holds_alternative<parser::reply::Nothing>(reply)) return {};
  }
}

}  // namespace marvek::content_worker::preview_fetch
