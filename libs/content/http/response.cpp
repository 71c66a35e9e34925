/*
 * Parses HTTP/1.x responses from bytes the caller holds, keeping only counters and states between
 * calls. `parse_head` waits for the blank line and then checks the whole head, `start_body` picks
 * the framing from that head, and `parse_body` is called repeatedly to copy out the body. Each
 * step reports how many bytes it took; the caller drops those and offers the rest again with more
 * input. `start_body` must run before the first `parse_body` of each response, since it resets the
 * chunk state and sets the framing.
 */
#include "content/http/response.hpp"

#include <algorithm>
#include <cstring>

#include "core/hex.hpp"

namespace marvek::content::http {

std::string HttpError::message() const {
  switch (kind_) {
    case Kind::StatusLine:
      return "invalid HTTP status line";
    case Kind::Field:
      return "invalid HTTP header field";
    case Kind::ContentLength:
      return "invalid HTTP content length";
    case Kind::Chunk:
      return "invalid HTTP chunk";
  }
  return {};
}

std::string HttpError::debug() const {
  switch (kind_) {
    case Kind::StatusLine:
      return "StatusLine";
    case Kind::Field:
      return "Field";
    case Kind::ContentLength:
      return "ContentLength";
    case Kind::Chunk:
      return "Chunk";
  }
  return {};
}

// The pointers lead into `fields`, in the order the fields were sent, and hold only while that
// vector is left unchanged.
std::vector<const std::string*> ResponseHead::values(std::string_view name) const {
  std::vector<const std::string*> out;
  for (const auto& f : fields) {
    if (core::ascii_iequals(f.name, name)) out.push_back(&f.value);
  }
  return out;
}

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // `strchr` also finds the terminating NUL of its string, so a NUL character has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Field values may hold visible characters, obs-text, space and tab, nothing else.
bool clean_value(std::string_view v) {
  for (const char ch : v) {
    // Where `char` is signed, bytes from 0x80 up would be negative and fail the test for control
    // characters; the cast lets them through.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Expects `text` to hold complete lines, each with its CRLF, and no blank line: `parse_head` cuts
// it that way, so the searches for CRLF here find one.
Result<ResponseHead, HttpError> read_head(std::string_view text) {
  ResponseHead head;
  std::size_t eol = text.find("\r\n");
  const std::string_view status_line = text.substr(0, eol);
  // "HTTP/" digit "." digit SP 3digit [SP reason]
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/") || !is_digit(status_line[5]) ||
      status_line[6] != '.' || !is_digit(status_line[7]) || status_line[8] != ' ' ||
      !is_digit(status_line[9]) || !is_digit(status_line[10]) || !is_digit(status_line[11]) ||
      (status_line.size() > 12 && status_line[12] != ' ') ||
      !clean_value(status_line.substr(std::min<std::size_t>(12, status_line.size())))) {
    return fail(HttpError::status_line());
  }
  head.major = static_cast<unsigned>(status_line[5] - '0');
  head.minor = static_cast<unsigned>(status_line[7] - '0');
  head.status = static_cast<std::uint16_t>((status_line[9] - '0') * 100 +
                                           (status_line[10] - '0') * 10 + (status_line[11] - '0'));
  std::size_t pos = eol + 2;
  while (pos < text.size()) {
    eol = text.find("\r\n", pos);
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A line without a colon or with an empty name fails. A folded continuation line fails too,
    // because its leading space is not a name character.
    if (colon == 0 || colon == std::string_view::npos) return fail(HttpError::field());
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_tchar)) return fail(HttpError::field());
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (!clean_value(value)) return fail(HttpError::field());
    head.fields.push_back(Field{std::string(name), std::string(value)});
  }
  return head;
}

// A line ending in CRLF at the start of `input`: its length without the CRLF, or nothing.
std::optional<std::size_t> line_at(std::string_view input) {
  const std::size_t eol = input.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  return eol;
}

}  // namespace

Result<HeadStep, HttpError> ResponseParser::parse_head(std::string_view input) {
  // The blank line's four bytes may be split between calls, with up to three of them already
  // searched. After 100 bytes the search resumes at 97 instead of starting over.
  const std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
  const std::size_t end = input.find("\r\n\r\n", from);
  if (end == std::string_view::npos) {
    scanned_ = input.size();
    // A first line that cannot start a status line fails at once.
    const std::string_view prefix = input.substr(0, 5);
    // Works on short input as well: "HT" is a prefix of "HTTP/" and waits for more, while "HX"
    // fails now. Empty input passes.
    if (!std::string_view("HTTP/").starts_with(prefix)) return fail(HttpError::status_line());
    return HeadStep{};
  }
  scanned_ = 0;
  const std::size_t consumed = end + 4;
  // The part handed over keeps the CRLF of the last line but not that of the blank line. For
  // "HTTP/1.1 200 OK" and no fields, `end` is 15, so 17 bytes are read and 19 consumed.
  auto head = read_head(input.substr(0, end + 2));
  if (!head) return fail(head.error());
  return HeadStep{consumed, std::move(*head)};
}

Result<void, HttpError> ResponseParser::start_body(const ResponseHead& head) {
  chunk_state_ = ChunkState::Size;
  declared_.reset();
  // These statuses carry no body whatever their fields say, so this check comes before the length
  // and coding fields are looked at.
  if (head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200)) {
    framing_ = Framing::None;
    return {};
  }
  // Transfer-Encoding is looked at before Content-Length and overrides it; `declared_` then stays
  // empty.
  const auto encodings = head.values("transfer-encoding");
  if (!encodings.empty()) {
    // The last coding decides: chunked, or the body runs to the end of the stream.
    const std::string& last = *encodings.back();
    const std::size_t comma = last.rfind(',');
    const std::string_view coding =
        trim_ows(comma == std::string::npos ? std::string_view(last)
                                            : std::string_view(last).substr(comma + 1));
    framing_ = core::ascii_iequals(coding, "chunked") ? Framing::Chunked : Framing::ToEnd;
    return {};
  }
  const auto lengths = head.values("content-length");
  if (lengths.empty()) {
    framing_ = Framing::ToEnd;
    return {};
  }
  const std::string& text = *lengths.front();
  // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits. Signs, spaces and
  // lists are refused because only digits pass.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), is_digit)) {
    return fail(HttpError::content_length());
  }
  std::uint64_t n = 0;
  for (const char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  declared_ = n;
  remaining_ = n;
  framing_ = Framing::Length;
  return {};
}

// Takes as much as `input` and `out` allow and may stop with both counts at zero, which means it
// needs more input or more room. Not being done is no error. Bytes not counted in `consumed` must
// be offered again.
Result<BodyStep, HttpError> ResponseParser::parse_body(std::string_view input, bool end_of_input,
                                                       std::span<std::uint8_t> out) {
  BodyStep step;
  const auto copy = [&](std::size_t n) {
    std::memcpy(out.data() + step.produced, input.data() + step.consumed, n);
    step.produced += n;
    step.consumed += n;
  };
  switch (framing_) {
    case Framing::None:
      step.done = true;
      return step;
    case Framing::Length: {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, input.size(), out.size()}));
      copy(n);
      remaining_ -= n;
      step.done = remaining_ == 0;
      return step;
    }
    case Framing::ToEnd: {
      const std::size_t n = std::min(input.size(), out.size());
      copy(n);
      // Input that did not fit into `out` keeps the body open even at the end of the stream; the
      // caller comes back with the rest.
      step.done = end_of_input && n == input.size();
      return step;
    }
    case Framing::Chunked:
      break;
  }
  // One call may pass through several chunks. A state changes only after its whole line or data
  // has been taken, so a break leaves a point from which the next call can resume.
  while (chunk_state_ != ChunkState::Done) {
    const std::string_view rest = input.substr(step.consumed);
    if (chunk_state_ == ChunkState::Size) {
      const auto len = line_at(rest);
      if (!len) {
        // Without this limit a sender could make the caller buffer an endless line.
        if (rest.size() > kLineLimit) return fail(HttpError::chunk());
        break;
      }
      if (*len > kLineLimit) return fail(HttpError::chunk());
      const std::string_view line = rest.substr(0, *len);
      std::size_t i = 0;
      std::uint64_t size = 0;
      while (i < line.size() && core::hex_value(line[i]) >= 0) {
        // Checked before multiplying: a value below 2^56 times 16 still fits in 64 bits. For "1a",
        // size goes from 1 to 1 * 16 + 10 = 26.
        if (size >> 56) return fail(HttpError::chunk());
        size = size * 16 + static_cast<std::uint64_t>(core::hex_value(line[i]));
        ++i;
      }
      if (i == 0) return fail(HttpError::chunk());
      const std::string_view extension = trim_ows(line.substr(i));
      if (!extension.empty() && (extension.front() != ';' || !clean_value(extension))) {
        return fail(HttpError::chunk());
      }
      step.consumed += *len + 2;
      remaining_ = size;
      chunk_state_ = size == 0 ? ChunkState::Trailer : ChunkState::Data;
    } else if (chunk_state_ == ChunkState::Data) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({remaining_, rest.size(), out.size() - step.produced}));
      // Either the input is used up or `out` is full; without the break the loop would spin. With
      // 5 bytes remaining, 3 offered and room for 8, the first round copies 3 and the second stops
      // here.
      if (n == 0) break;
      copy(n);
      remaining_ -= n;
      if (remaining_ == 0) chunk_state_ = ChunkState::DataEnd;
    } else if (chunk_state_ == ChunkState::DataEnd) {
      // A lone CR cannot be judged yet, so both bytes are awaited.
      if (rest.size() < 2) break;
      if (!rest.starts_with("\r\n")) return fail(HttpError::chunk());
      step.consumed += 2;
      chunk_state_ = ChunkState::Size;
    } else {  // trailer fields, then the empty line
      const auto len = line_at(rest);
      if (!len) {
        if (rest.size() > kLineLimit) return fail(HttpError::chunk());
        break;
      }
      if (*len > kLineLimit) return fail(HttpError::chunk());
      const std::string_view line = rest.substr(0, *len);
      // Trailer fields are checked and consumed but not handed to the caller.
      step.consumed += *len + 2;
      if (line.empty()) {
        chunk_state_ = ChunkState::Done;
      } else if (line.find(':') == std::string_view::npos || !clean_value(line)) {
        return fail(HttpError::field());
      }
    }
  }
  step.done = chunk_state_ == ChunkState::Done;
  return step;
}

}  // namespace marvek::content::http
