// A stand-in for the content worker in the link-preview tests. Started with "--preview-fetch" it
// plays the fetch parser: it answers Configure and every chunk but the last with Nothing, then
// parses just enough of the HTTP response it was streamed (status line, Content-Type, Location, a
// plain or chunked body) to answer with a Card, and exits.
//
// The response itself can make the worker misbehave, through an "X-Parser-Script" header:
//   nothing-last   answer the last chunk with Nothing too
//   trailing-byte  write one more byte after the Card
//   exit:<n>       exit with status n after the Card
//   size-limit     answer the first chunk with Failed (size limit)
// Otherwise it plays the content role (fake_page_worker.cpp).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/fd.hpp"
#include "ipc/framing.hpp"
#include "link-preview/parser/frames.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
namespace framing = marvek::ipc::framing;
namespace parser = marvek::link_preview::parser;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Parsed {
  parser::PreviewCard card;
  std::string script;
};

std::string dechunk(std::string_view body) {
  std::string out;
  for (;;) {
    const auto eol = body.find("\r\n");
    if (eol == std::string_view::npos) break;
    const std::size_t size = std::strtoul(std::string(body.substr(0, eol)).c_str(), nullptr, 16);
    body.remove_prefix(eol + 2);
    if (size == 0 || size > body.size()) break;
    out.append(body.substr(0, size));
    body.remove_prefix(std::min(body.size(), size + 2));
  }
  return out;
}

std::optional<Parsed> parse(std::string_view response) {
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string_view::npos || response.size() < 12) return std::nullopt;
  Parsed parsed;
  parsed.card.status =
      static_cast<std::uint16_t>(std::atoi(std::string(response.substr(9, 3)).c_str()));
  std::string_view head = response.substr(0, head_end + 2);
  head.remove_prefix(head.find("\r\n") + 2);
  bool chunked = false;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-type") {
      parsed.card.content_type = lower(trim(value.substr(0, value.find(';'))));
      const auto charset = lower(value).find("charset=");
      parsed.card.charset = charset == std::string::npos ? ipc::records::PreviewCharset::Absent
                            : lower(value.substr(charset + 8)).starts_with("utf-8")
                                ? ipc::records::PreviewCharset::Utf8
                                : ipc::records::PreviewCharset::Other;
    } else if (name == "location") {
      parsed.card.location = std::string(value);
    } else if (name == "transfer-encoding") {
      chunked = lower(value) == "chunked";
    } else if (name == "x-parser-script") {
      parsed.script = std::string(value);
    }
  }
  const std::string_view body = response.substr(head_end + 4);
  const std::string text = chunked ? dechunk(body) : std::string(body);
  parsed.card.body.assign(text.begin(), text.end());
  return parsed;
}

void reply(std::uint64_t id, const parser::PreviewParserReply& message) {
  auto frame = framing::encode_frame(id, message, parser::kReplyPayloadLimit);
  if (!frame || !write_all(STDOUT_FILENO, *frame)) std::_Exit(1);
}

int parser_role() {
  std::string response;
  for (;;) {
    auto payload = framing::read_frame(STDIN_FILENO, parser::kRequestPayloadLimit);
    if (!payload) return 1;
    auto request = framing::decode_frame<parser::PreviewParserRequest>(*payload);
    if (!request) return 1;
    const std::uint64_t id = request->request_id;
    const auto* chunk = std::get_if<parser::request::Chunk>(&request->message);
    if (!chunk) {
      reply(id, parser::reply::Nothing{});
      continue;
    }
    response.append(chunk->data.begin(), chunk->data.end());
    if (response.find("X-Parser-Script: size-limit") != std::string::npos) {
      reply(id, parser::reply::Failed{parser::ParserFailedKind::SizeLimit});
      return 0;
    }
    if (!chunk->last) {
      reply(id, parser::reply::Nothing{});
      continue;
    }
    auto parsed = parse(response);
    if (!parsed) {
      reply(id, parser::reply::Failed{parser::ParserFailedKind::Malformed});
      return 0;
    }
    if (parsed->script == "nothing-last") {
      reply(id, parser::reply::Nothing{});
      return 0;
    }
    reply(id, parser::reply::Card{std::move(parsed->card)});
    if (parsed->script == "trailing-byte") {
      const std::uint8_t byte = 0;
      (void)write_all(STDOUT_FILENO, std::span<const std::uint8_t>(&byte, 1));
    }
    if (parsed->script.starts_with("exit:")) return std::atoi(parsed->script.c_str() + 5);
    return 0;
  }
}

}  // namespace

// Page texts and thumbnails, in fake_page_worker.cpp.
int content_role();

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!sandbox::reopen_standard_descriptors()) return 1;
  if (argc == 2 && std::string_view(argv[1]) == "--preview-fetch") return parser_role();
  return content_role();
}
