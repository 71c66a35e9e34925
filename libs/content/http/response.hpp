#pragma once

// An HTTP/1.x response parser without I/O: the caller offers the bytes it has, the parser says
// how many it took. First the head (status line and header fields; interim 1xx responses come
// out as heads of their own), then the body with its length or chunked framing removed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace marvek::content::http {

inline constexpr std::size_t kLineLimit = 4096;  // chunk-size and trailer lines

class HttpError {
 public:
  enum class Kind : std::uint8_t { StatusLine, Field, ContentLength, Chunk };

  static HttpError status_line() { return HttpError(Kind::StatusLine); }
  static HttpError field() { return HttpError(Kind::Field); }
  static HttpError content_length() { return HttpError(Kind::ContentLength); }
  static HttpError chunk() { return HttpError(Kind::Chunk); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

 private:
  explicit HttpError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

struct Field {
  std::string name;   // as sent
  std::string value;  // without the white space around it
};

struct ResponseHead {
  unsigned major = 1;
  unsigned minor = 1;
  std::uint16_t status = 0;
  std::vector<Field> fields;

  bool interim() const noexcept { return status >= 100 && status < 200 && status != 101; }
  // Every value of the field, names compared without ASCII case.
  std::vector<const std::string*> values(std::string_view name) const;
};

struct HeadStep {
  std::size_t consumed = 0;          // 0 with no head: more input is needed
  std::optional<ResponseHead> head;  // a complete head, interim or final
};

struct BodyStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool done = false;
};

class ResponseParser {
 public:
  // Looks for one complete head at the start of `input`.
  Result<HeadStep, HttpError> parse_head(std::string_view input);
  // Chooses the body framing of a final head.
  Result<void, HttpError> start_body(const ResponseHead& head);
  // Decodes body bytes from `input` into `out`. `end_of_input`: nothing follows `input`, which
  // completes a body that runs to the end of the stream.
  Result<BodyStep, HttpError> parse_body(std::string_view input, bool end_of_input,
                                         std::span<std::uint8_t> out);

  std::optional<std::uint64_t> content_length() const noexcept { return declared_; }

 private:
  enum class Framing : std::uint8_t { None, Length, Chunked, ToEnd };
  enum class ChunkState : std::uint8_t { Size, Data, DataEnd, Trailer, Done };

  std::size_t scanned_ = 0;  // head bytes already searched for the blank line
  Framing framing_ = Framing::None;
  ChunkState chunk_state_ = ChunkState::Size;
  std::uint64_t remaining_ = 0;
  std::optional<std::uint64_t> declared_;
};

}  // namespace marvek::content::http
