#pragma once

// The frames between a preview fetch and the content worker that parses the streamed HTTP
// response: one request frame, then exactly one reply frame with the same id, then the next.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/content.hpp"

namespace marvek::link_preview::parser {

enum class PreviewFetchKind : std::uint8_t { HtmlPage, ImageFile };
BOOST_DESCRIBE_ENUM(PreviewFetchKind, HtmlPage, ImageFile)

inline constexpr std::uint16_t kParserFormat = 1;
inline constexpr std::uint64_t kConfigureId = 1;  // always the first request; chunks follow
inline constexpr std::size_t kRequestPayloadLimit = ipc::framing::limits::kPreviewFetchRequest;
inline constexpr std::size_t kChunkBytes = 16'384;
inline constexpr std::size_t kReplyPayloadLimit = ipc::framing::limits::kPreviewFetchReply;
inline constexpr std::size_t kAttemptReplyBytes = 10'616'832;  // prefixes included
inline constexpr std::size_t kPageBodyBytes = 10'485'760;
inline constexpr std::size_t kImageBodyBytes = 2'097'152;
inline constexpr std::size_t kLocationBytes = 2048;
inline constexpr std::size_t kContentTypeBytes = 128;

namespace request {
struct Configure {
  std::uint16_t format = kParserFormat;
  PreviewFetchKind kind = PreviewFetchKind::HtmlPage;
  friend bool operator==(const Configure&, const Configure&) = default;
};
BOOST_DESCRIBE_STRUCT(Configure, (), (format, kind))
struct Chunk {
  Bytes data;         // up to kChunkBytes, the next bytes of the connection
  bool last = false;  // only on the empty chunk that ends the stream
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
BOOST_DESCRIBE_STRUCT(Chunk, (), (data, last))
}  // namespace request

using PreviewParserRequest = std::variant<request::Configure, request::Chunk>;

// The parsed HTTP response.
struct PreviewCard {
  std::uint16_t format = kParserFormat;
  std::uint16_t status = 0;
  std::optional<std::string> location;
  std::optional<std::string> content_type;  // media type, lower case, no parameters
  ipc::records::PreviewCharset charset = ipc::records::PreviewCharset::Utf8;  // passed on as is
  Bytes body;
  friend bool operator==(const PreviewCard&, const PreviewCard&) = default;
};
BOOST_DESCRIBE_STRUCT(PreviewCard, (), (format, status, location, content_type, charset, body))

// Why the worker gave up; only the size limit is told apart by the fetch.
enum class ParserFailedKind : std::uint8_t { Malformed, SizeLimit, Unsupported, Internal };
BOOST_DESCRIBE_ENUM(ParserFailedKind, Malformed, SizeLimit, Unsupported, Internal)

namespace reply {
struct Nothing {  // the request is consumed; the worker wants the next chunk
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
BOOST_DESCRIBE_STRUCT(Nothing, (), ())
struct Card {
  PreviewCard card;
  friend bool operator==(const Card&, const Card&) = default;
};
BOOST_DESCRIBE_STRUCT(Card, (), (card))
struct Failed {
  ParserFailedKind kind = ParserFailedKind::Malformed;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (kind))
}  // namespace reply

using PreviewParserReply = std::variant<reply::Nothing, reply::Card, reply::Failed>;

// The complete frame, length prefix included. Over the request cap: "worker frame too large".
Result<Bytes, IoError> encode_parser_request(std::uint64_t id, const PreviewParserRequest& request);

// The payload of one reply frame, which must answer request `expected_id`.
Result<PreviewParserReply, ipc::framing::WorkerFrameError> decode_parser_reply(
    ByteView payload, std::uint64_t expected_id);

// Whether a reply frame announcing `length` payload bytes may be read: 1 to the reply limit, and
// within what is left of the attempt's reply bytes, which it then counts. Checked before any
// payload byte is read.
bool take_reply_length(std::uint32_t length, std::uint64_t& attempt_reply_bytes);

bool check_parser_response(const PreviewCard& card, PreviewFetchKind kind);

}  // namespace marvek::link_preview::parser
