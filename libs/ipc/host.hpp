#pragma once

// The reading and checking of content worker replies, shared by every call of the content host
// (ipc/host/content_host.hpp) and, for the preview checks, by the content worker itself, which
// runs them on its own results before it replies. Nothing here uses Asio.
//
// A reply reaches a caller only after it has passed the request id check and the checks of its
// kind; anything else becomes InvalidResponse.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/host/worker_error.hpp"
#include "ipc/records/content.hpp"

namespace marvek::ipc::host {

using records::ContentReply;
using records::ContentRequest;
using records::Document;
// The link-preview family of the content role, under the names its callers use.
using PreviewRequest = records::PreviewJob;
using PreviewReply = records::PreviewOutcome;
using Summary = records::preview_outcome::Page;

namespace limits {
inline constexpr std::size_t kPreviewReply = framing::limits::kContentPreviewCallReply;
inline constexpr std::size_t kPreviewRequest = framing::limits::kContentPreviewRequest;
inline constexpr std::size_t kBatchRequest = framing::limits::kContentRequest;
inline constexpr std::size_t kBatchReply = framing::limits::kContentBatchReply;

inline constexpr std::size_t kLabel = 512;
inline constexpr std::size_t kDescription = 2'048;
inline constexpr std::size_t kImageAddress = 2'048;
inline constexpr std::size_t kPageText = 13'981'016;  // the Base64 text of 10 MiB
inline constexpr std::size_t kImageText = 2'796'204;  // the Base64 text of 2 MiB
inline constexpr std::size_t kCardImage = records::kMaxCardImage;
inline constexpr std::uint32_t kCardWidth = 640;
inline constexpr std::uint32_t kCardHeight = 360;
inline constexpr std::uint64_t kCardPixels = 230'400;

inline constexpr std::size_t kDocumentBlocks = records::kMaxDocumentBlocks;  // not breaks
inline constexpr std::size_t kDocumentBreaks = records::kMaxDocumentBreaks;
inline constexpr std::uint64_t kDocumentBreakLines = 262'144;
}  // namespace limits

// ---------------------------------------------------------------------------------------------
// Reading a reply

template <class Reply>
using ReplyFrame = framing::DecodedFrame<Reply>;

// Decodes a reply payload: version 2, the request id, the reply and nothing after it. A foreign
// version is InvalidResponse, the rest of the frame errors are Frame. The id is not judged.
template <class Reply = ContentReply>
Result<ReplyFrame<Reply>, WorkerError> decode_reply(ByteView payload) {
  auto frame = framing::decode_frame<Reply>(payload);
  if (!frame) return fail(WorkerError(std::move(frame).error()));
  return std::move(*frame);
}

template <class S>
concept BlockingSource = requires(S& source, std::span<std::uint8_t> buffer) {
  { source.read_some(buffer) } -> std::same_as<Result<std::size_t, IoError>>;
};

// Reads and decodes one reply from a blocking source (see framing::read_frame): a length over
// `limit` is Frame(TooLarge), the end of the stream inside the frame is Io. The awaitable form
// for pipes is in ipc/host/content_host.hpp.
template <class Reply = ContentReply, BlockingSource Source>
Result<ReplyFrame<Reply>, WorkerError> read_reply(Source& source, std::size_t limit) {
  auto payload = framing::read_frame(source, limit);
  if (!payload) return fail(WorkerError(std::move(payload).error()));
  return decode_reply<Reply>(*payload);
}

// ---------------------------------------------------------------------------------------------
// Short texts

// A single-line label of at most `limit` bytes: no space at either end, no two spaces in a row,
// no control or bidirectional formatting character, no white space but the space.
bool is_plain_label(std::string_view text, std::size_t limit);

// ---------------------------------------------------------------------------------------------
// The link-preview family

bool check_preview_summary(const Summary& summary);
// Every kind must carry the format 1, and then the bounds of its kind.
bool check_preview_reply(const PreviewReply& reply);
// What a preview request must satisfy before a worker is started for it.
bool check_preview_request(const PreviewRequest& request);

// ---------------------------------------------------------------------------------------------
// Rendered documents

// The bounds a document must keep before the views lay it out: at most 512 blocks that are not
// breaks, no two breaks next to each other, at most 513 breaks, and their counts summed at most
// 262,144.
bool check_document(const Document& document);
// A reply of kind 0 whose document keeps the bounds; else InvalidResponse.
Result<Document, WorkerError> check_render_reply(ContentReply reply);
// A reply of kind 1 whose document keeps the bounds; else InvalidResponse.
Result<records::content_reply::Converted, WorkerError> check_markup_reply(ContentReply reply);

// The outcome of one request of a batch.
using RequestResult = Result<ContentReply, WorkerError>;

// A message body to render and what it renders to.
struct RenderInput {
  std::string text;
  bool markup = false;  // clear: Markdown
};
struct Rendered {
  std::string text;  // the input, or for markup the tagged Markdown made from it
  Document document;
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The checked outcome of a batch of render requests, one entry per input in order: nothing
// where the request failed or its reply failed the checks.
std::vector<std::optional<Rendered>> collect_rendered(std::vector<RequestResult> results,
                                                      std::span<const RenderInput> inputs);

// ---------------------------------------------------------------------------------------------
// Budgets

inline constexpr std::chrono::seconds kRequestBudget{5};
inline constexpr std::chrono::seconds kFitImageBudget{15};

// A request's reply deadline and its share of the worker's CPU-time limit.
std::chrono::seconds budget_of(const ContentRequest& request);

}  // namespace marvek::ipc::host
