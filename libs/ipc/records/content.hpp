#pragma once

// The messages of the content worker's content role and the rich-text document it renders. The
// desktop's content host writes the requests and reads the replies; the content worker links the
// same definitions, so both ends share one wire format. Field and variant order is the format.
//
// Binary data inside these messages travels as Base64 text (ipc/base64.hpp). Most such fields
// stay text in memory, as the worker and the views pass them on; the card image of
// DecodeThumbnail is held as raw bytes and turned into text by its codec.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::records {

// Raw bytes sent as Base64 text of at most the length of `MaxBytes` bytes. Decoding refuses, as
// a record failure, text longer than that, text that is not canonical Base64 and more than
// `MaxBytes` decoded bytes, before anything is allocated for the bytes.
template <std::size_t MaxBytes>
struct Base64Bytes {
  Bytes bytes;
  friend bool operator==(const Base64Bytes&, const Base64Bytes&) = default;
};

}  // namespace marvek::ipc::records

namespace marvek::ipc::framing {

template <std::size_t MaxBytes>
struct Codec<records::Base64Bytes<MaxBytes>> {
  using T = records::Base64Bytes<MaxBytes>;
  static constexpr std::size_t kMaxText = base64::encoded_length(MaxBytes);

  static std::size_t size(const T& v) {
    const std::size_t n = base64::encoded_length(v.bytes.size());
    return varint_size(n) + n;
  }
  static std::size_t charge(const T&) { return 0; }
  static Status encode(Encoder& e, const T& v) {
    const std::string text = base64::encode(v.bytes);
    if (auto s = e.put_varint(text.size()); !s) return s;
    return e.put(as_bytes(text));
  }
  static Status decode(Decoder& d, T& v) {
    std::size_t n = 0;
    const std::uint8_t* p = nullptr;
    if (auto s = d.get_length(n); !s) return s;
    if (n > kMaxText) return fail(CodecFailure::Custom);
    if (auto s = d.take(n, p); !s) return s;
    auto bytes = base64::decode(as_text(ByteView(p, n)));
    if (!bytes || bytes->size() > MaxBytes) return fail(CodecFailure::Custom);
    v.bytes = std::move(*bytes);
    return {};
  }
};

}  // namespace marvek::ipc::framing

namespace marvek::ipc::records {

// ---------------------------------------------------------------------------------------------
// The document model

struct SpanStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool code = false;
  std::optional<std::array<std::uint8_t, 3>> color;  // red, green, blue
  friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};
BOOST_DESCRIBE_STRUCT(SpanStyle, (), (bold, italic, underline, strike, code, color))

// A styled range of a text block, in byte offsets into the block's text.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  SpanStyle style;
  std::optional<std::string> link;
  std::optional<std::string> math;
  friend bool operator==(const Span&, const Span&) = default;
};
BOOST_DESCRIBE_STRUCT(Span, (), (start, end, style, link, math))

// A highlighted run of a code block.
struct CodeRun {
  std::string text;
  std::array<std::uint8_t, 4> foreground{};  // red, green, blue, alpha
  bool bold = false;
  bool italic = false;
  friend bool operator==(const CodeRun&, const CodeRun&) = default;
};
BOOST_DESCRIBE_STRUCT(CodeRun, (), (text, foreground, bold, italic))

namespace role {
struct Paragraph {
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
BOOST_DESCRIBE_STRUCT(Paragraph, (), ())
struct Heading {
  std::uint8_t depth = 1;  // one raw byte
  friend bool operator==(const Heading&, const Heading&) = default;
};
BOOST_DESCRIBE_STRUCT(Heading, (), (depth))
struct Item {
  std::uint8_t depth = 0;
  std::string marker;
  friend bool operator==(const Item&, const Item&) = default;
};
BOOST_DESCRIBE_STRUCT(Item, (), (depth, marker))
struct Quote {
  friend bool operator==(const Quote&, const Quote&) = default;
};
BOOST_DESCRIBE_STRUCT(Quote, (), ())
struct Rule {
  friend bool operator==(const Rule&, const Rule&) = default;
};
BOOST_DESCRIBE_STRUCT(Rule, (), ())
}  // namespace role

// The role of a text block.
using Role = std::variant<role::Paragraph, role::Heading, role::Item, role::Quote, role::Rule>;

namespace block {
struct Text {
  std::string text;
  std::vector<Span> spans;
  Role role;
  friend bool operator==(const Text&, const Text&) = default;
};
BOOST_DESCRIBE_STRUCT(Text, (), (text, spans, role))
struct Code {
  std::optional<std::string> language;
  std::vector<CodeRun> runs;
  friend bool operator==(const Code&, const Code&) = default;
};
BOOST_DESCRIBE_STRUCT(Code, (), (language, runs))
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // Base64 of width × height × 4 bytes, rows from the top
  std::optional<std::string> source;
  friend bool operator==(const Image&, const Image&) = default;
};
BOOST_DESCRIBE_STRUCT(Image, (), (width, height, rgba, source))
struct Math {
  std::string source;
  std::string tex;
  friend bool operator==(const Math&, const Math&) = default;
};
BOOST_DESCRIBE_STRUCT(Math, (), (source, tex))
struct Break {
  std::uint32_t count = 0;
  friend bool operator==(const Break&, const Break&) = default;
};
BOOST_DESCRIBE_STRUCT(Break, (), (count))
}  // namespace block

using Block = std::variant<block::Text, block::Code, block::Image, block::Math, block::Break>;

struct Document {
  std::vector<Block> blocks;
  friend bool operator==(const Document&, const Document&) = default;
};
BOOST_DESCRIBE_STRUCT(Document, (), (blocks))

// A document comes from a worker that parses hostile content, and its elements take far more
// memory than their few bytes on the wire (a break block is two bytes, over a hundred decoded).
// Decoding therefore refuses, before the memory is spent, a document of more blocks than the
// desktop's checks could ever let through (512 that are not breaks plus 513 breaks; the checks
// judge the rest). Its spans and code runs, which no such bound counts, are held, like every
// list of a frame, to the memory that the frame's lists share (framing::kMaxDecodedListBytes).
inline constexpr std::size_t kMaxDocumentBlocks = 512;  // blocks that are not breaks
inline constexpr std::size_t kMaxDocumentBreaks = 513;

namespace detail {
framing::Status decode_document(framing::Decoder& d, Document& document);
}  // namespace detail

}  // namespace marvek::ipc::records

namespace marvek::ipc::framing {

template <>
struct Codec<records::Document> {
  static std::size_t size(const records::Document& v) { return encoded_size(v.blocks); }
  static std::size_t charge(const records::Document& v) { return decoded_charge(v.blocks); }
  static Status encode(Encoder& e, const records::Document& v) {
    return framing::encode(e, v.blocks);
  }
  static Status decode(Decoder& d, records::Document& v) {
    return records::detail::decode_document(d, v);
  }
};

}  // namespace marvek::ipc::framing

namespace marvek::ipc::records {

// A document of one paragraph holding the whole text, with no spans: what a message shows when
// it cannot be rendered.
Document plain_text_document(std::string text);

// ---------------------------------------------------------------------------------------------
// Link-preview jobs and their outcomes

inline constexpr std::uint16_t kPreviewFormat = 1;
inline constexpr std::size_t kMaxCardImage = 32'768;

enum class PreviewCharset : std::uint8_t {
  Utf8,    // the response named a UTF-8 character set
  Absent,  // no charset parameter
  Other,
};
BOOST_DESCRIBE_ENUM(PreviewCharset, Utf8, Absent, Other)

enum class PreviewImageFormat : std::uint8_t { Png, Jpeg };
BOOST_DESCRIBE_ENUM(PreviewImageFormat, Png, Jpeg)

namespace preview_job {
// A fetched page, to be made into a summary.
struct ParsePage {
  std::uint16_t format = kPreviewFormat;
  std::string body;  // Base64 of the page body
  PreviewCharset charset = PreviewCharset::Utf8;
  bool flag = false;
  friend bool operator==(const ParsePage&, const ParsePage&) = default;
};
BOOST_DESCRIBE_STRUCT(ParsePage, (), (format, body, charset, flag))
// A fetched image, to be made into a card image.
struct MakeThumbnail {
  std::uint16_t format = kPreviewFormat;
  std::string image;  // Base64 of the image file
  std::string alt;
  friend bool operator==(const MakeThumbnail&, const MakeThumbnail&) = default;
};
BOOST_DESCRIBE_STRUCT(MakeThumbnail, (), (format, image, alt))
// A card image made earlier, to be decoded into pixels of the given size.
struct DecodeThumbnail {
  std::uint16_t format = kPreviewFormat;
  PreviewImageFormat image_format = PreviewImageFormat::Png;
  Base64Bytes<kMaxCardImage> image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string alt;
  friend bool operator==(const DecodeThumbnail&, const DecodeThumbnail&) = default;
};
BOOST_DESCRIBE_STRUCT(DecodeThumbnail, (), (format, image_format, image, width, height, alt))
}  // namespace preview_job

using PreviewJob =
    std::variant<preview_job::ParsePage, preview_job::MakeThumbnail, preview_job::DecodeThumbnail>;

// Why a preview job failed, as the worker reports it.
enum class PreviewFailureKind : std::uint8_t {
  Malformed,
  OverLimit,
  Unsupported,
  Invalid,   // the input was not valid Base64, or the result broke its guarantees
  Reserved,  // never sent
  Format,    // the job's format was not 1
};
BOOST_DESCRIBE_ENUM(PreviewFailureKind, Malformed, OverLimit, Unsupported, Invalid, Reserved,
                    Format)

namespace preview_outcome {
struct Page {
  std::uint16_t format = kPreviewFormat;
  std::string title;
  std::string description;
  std::optional<std::string> image;  // the image's address
  std::string image_alt;
  friend bool operator==(const Page&, const Page&) = default;
};
BOOST_DESCRIBE_STRUCT(Page, (), (format, title, description, image, image_alt))
struct Thumbnail {
  std::uint16_t format = kPreviewFormat;
  PreviewImageFormat image_format = PreviewImageFormat::Png;
  std::string image;  // Base64 of the encoded card image
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string alt;
  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};
BOOST_DESCRIBE_STRUCT(Thumbnail, (), (format, image_format, image, width, height, alt))
struct Pixels {
  std::uint16_t format = kPreviewFormat;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // Base64 of width × height × 4 bytes
  friend bool operator==(const Pixels&, const Pixels&) = default;
};
BOOST_DESCRIBE_STRUCT(Pixels, (), (format, width, height, rgba))
struct Failed {
  std::uint16_t format = kPreviewFormat;
  PreviewFailureKind kind = PreviewFailureKind::Malformed;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (format, kind))
}  // namespace preview_outcome

using PreviewOutcome = std::variant<preview_outcome::Page, preview_outcome::Thumbnail,
                                    preview_outcome::Pixels, preview_outcome::Failed>;

// ---------------------------------------------------------------------------------------------
// Requests and replies of the content role

// The byte-size choice of FitImage: the first selects the smaller working tier.
enum class FitSize : std::uint8_t { Small, Medium, Large };
BOOST_DESCRIBE_ENUM(FitSize, Small, Medium, Large)

namespace content_request {
struct Markdown {
  std::string text;
  friend bool operator==(const Markdown&, const Markdown&) = default;
};
BOOST_DESCRIBE_STRUCT(Markdown, (), (text))
// Text in the HTML subset of voice-server messages.
struct Markup {
  std::string text;
  friend bool operator==(const Markup&, const Markup&) = default;
};
BOOST_DESCRIBE_STRUCT(Markup, (), (text))
struct Picture {
  std::string data;  // Base64 of an image file
  friend bool operator==(const Picture&, const Picture&) = default;
};
BOOST_DESCRIBE_STRUCT(Picture, (), (data))
struct Thumbnail {
  std::string data;  // Base64 of an image file
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};
BOOST_DESCRIBE_STRUCT(Thumbnail, (), (data, width, height))
struct Preview {
  PreviewJob job;
  friend bool operator==(const Preview&, const Preview&) = default;
};
BOOST_DESCRIBE_STRUCT(Preview, (), (job))
struct Icon {
  std::string data;  // Base64 of an image file
  friend bool operator==(const Icon&, const Icon&) = default;
};
BOOST_DESCRIBE_STRUCT(Icon, (), (data))
struct DataUrl {
  std::string text;  // a data: URL
  friend bool operator==(const DataUrl&, const DataUrl&) = default;
};
BOOST_DESCRIBE_STRUCT(DataUrl, (), (text))
// Re-encode an image until the message carrying it fits `limit` bytes.
struct FitImage {
  std::string data;  // Base64 of an image file
  std::uint32_t limit = 0;
  FitSize size = FitSize::Small;
  friend bool operator==(const FitImage&, const FitImage&) = default;
};
BOOST_DESCRIBE_STRUCT(FitImage, (), (data, limit, size))
struct StripMetadata {
  std::string data;  // Base64 of an image file
  friend bool operator==(const StripMetadata&, const StripMetadata&) = default;
};
BOOST_DESCRIBE_STRUCT(StripMetadata, (), (data))
}  // namespace content_request

using ContentRequest =
    std::variant<content_request::Markdown, content_request::Markup, content_request::Picture,
                 content_request::Thumbnail, content_request::Preview, content_request::Icon,
                 content_request::DataUrl, content_request::FitImage,
                 content_request::StripMetadata>;

namespace content_reply {
// The answer to Markup: the tagged Markdown made from the markup, and its rendering.
struct Converted {
  std::string markdown;
  Document document;
  friend bool operator==(const Converted&, const Converted&) = default;
};
BOOST_DESCRIBE_STRUCT(Converted, (), (markdown, document))
struct Fitted {
  std::string message;  // the message text carrying the re-encoded image
  Block preview;
  friend bool operator==(const Fitted&, const Fitted&) = default;
};
BOOST_DESCRIBE_STRUCT(Fitted, (), (message, preview))
struct Stripped {
  std::string data;  // Base64 of the cleaned file
  friend bool operator==(const Stripped&, const Stripped&) = default;
};
BOOST_DESCRIBE_STRUCT(Stripped, (), (data))
struct Preview {
  PreviewOutcome outcome;
  friend bool operator==(const Preview&, const Preview&) = default;
};
BOOST_DESCRIBE_STRUCT(Preview, (), (outcome))
struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;  // Base64 of the encoded thumbnail file
  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};
BOOST_DESCRIBE_STRUCT(Thumbnail, (), (width, height, data))
// The worker's refusal of a request it could decode but not carry out.
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
BOOST_DESCRIBE_STRUCT(Error, (), (text))
}  // namespace content_reply

// Reply 0 is the Document record itself.
using ContentReply =
    std::variant<Document, content_reply::Converted, content_reply::Fitted, content_reply::Stripped,
                 content_reply::Preview, content_reply::Thumbnail, content_reply::Error>;

}  // namespace marvek::ipc::records
