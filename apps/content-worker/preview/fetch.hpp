#pragma once

// The preview parser role: the raw bytes of one HTTP/1.x response arrive in chunks, each answered
// before the next is read, until the response is parsed into a card or refused with a failure.
// Every size is checked before bytes are kept, so memory stays near the mode's body budget.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/result.hpp"
#include "content-worker/main/run.hpp"
#include "content/http/response.hpp"
#include "link-preview/parser/frames.hpp"

namespace marvek::content_worker::preview_fetch {

namespace parser = link_preview::parser;
using parser::ParserFailedKind;
using parser::PreviewFetchKind;
using parser::PreviewParserReply;
using parser::PreviewParserRequest;

inline constexpr std::size_t kChunkLimit = 16'384;
inline constexpr std::uint32_t kChunkCountLimit = 8192;
inline constexpr std::size_t kHeadRoom = 98'304;
inline constexpr std::size_t kPendingLimit = 49'152;
inline constexpr std::size_t kHeadLimit = 32'768;
inline constexpr std::uint32_t kInterimLimit = 4;
inline constexpr std::size_t kFieldLineLimit = 100;
inline constexpr std::size_t kBodyStep = 16'384;
// What fails the role's own rules. Its wire index 3 is the fetch's "Internal".
inline constexpr ParserFailedKind kTruncated = ParserFailedKind::Internal;

struct Request {
  std::uint64_t id = 0;
  PreviewParserRequest request;
};

// One request frame, or nothing at the end of the input.
Result<std::optional<Request>, main::RunError> read_request(FdSource& input);
Result<void, main::RunError> write_reply(int out_fd, std::uint64_t id,
                                         const PreviewParserReply& reply);

// The value of a field that may occur once.
Result<std::optional<std::string>, ParserFailedKind> single_header(
    const content::http::ResponseHead& head, std::string_view name, std::size_t limit);
// The charset class of a charset parameter's value (nothing: no parameter).
ipc::records::PreviewCharset charset_of(const std::optional<std::string>& value);

// The parsing state of one response; `take` answers one chunk.
class ResponseReader {
 public:
  explicit ResponseReader(PreviewFetchKind mode) : mode_(mode) {}

  PreviewParserReply take(const parser::request::Chunk& chunk);

 private:
  std::optional<PreviewParserReply> advance_head(bool last);
  PreviewParserReply advance_body(bool last);
  PreviewParserReply finish_response();
  std::size_t budget() const;

  PreviewFetchKind mode_;
  content::http::ResponseParser http_;
  std::string pending_;
  Bytes body_;
  std::uint32_t chunks_ = 0;
  std::uint64_t streamed_ = 0;
  std::uint32_t interim_ = 0;
  std::size_t head_consumed_ = 0;
  bool head_done_ = false;
  std::uint16_t status_ = 0;
  std::optional<std::string> location_;
  std::optional<std::string> media_type_;
  ipc::records::PreviewCharset charset_ = ipc::records::PreviewCharset::Absent;
};

// The whole role on the given descriptors.
Result<void, main::RunError> serve_preview(int in_fd, int out_fd);

}  // namespace marvek::content_worker::preview_fetch
