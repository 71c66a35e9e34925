// A stand-in for the content worker's content role, for the content host tests. It reads request
// frames from standard input as the real worker does and answers each by a script carried in the
// request's own text, so that one test can make one worker misbehave in one precise way.
//
// The script is the text of Markdown and Markup requests, the body of ParsePage, the alt text of
// the two thumbnail jobs, the decoded image of Picture and the data of the other kinds: steps
// separated by ';', run in order.
//   sleep:<ms>        wait before answering
//   silence           never answer, never exit
//   skip              answer nothing to this request
//   id:<n>            answer with request id n instead of the request's
//   version:<n>       answer in a frame of that version
//   size:<n>          answer with a refusal padded to a payload of exactly n bytes
//   refuse:<text>     answer with the refusal text
//   kind:document     answer with an empty document whatever was asked
//   bad-summary       answer a ParsePage with a summary that fails its check
//   quit              exit with status 0 right after this request's answer
//   exit:<n>          exit with status n once standard input ends (after the answers)
//   linger            do not exit once standard input ends
//   exit-early        exit with status 0 as soon as the request starts to arrive, unread
// Anything else, or no step, answers normally: a one-paragraph document of the text, the
// converted form of markup, and checked-looking results for the preview jobs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "base/fd.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/content.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
using namespace marvek::ipc::records;
namespace framing = marvek::ipc::framing;

[[noreturn]] void forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::uint64_t number(std::string_view text) {
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

std::string script_of(const ContentRequest& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, content_request::Markdown> ||
                      std::is_same_v<T, content_request::Markup> ||
                      std::is_same_v<T, content_request::DataUrl>) {
          return r.text;
        } else if constexpr (std::is_same_v<T, content_request::Preview>) {
          return std::visit(
              [](const auto& job) -> std::string {
                using J = std::decay_t<decltype(job)>;
                if constexpr (std::is_same_v<J, preview_job::ParsePage>)
                  return job.body;
                else
                  return job.alt;
              },
              r.job);
        } else if constexpr (std::is_same_v<T, content_request::Picture>) {
          // The image of a Picture request is the Base64 of its script.
          const auto decoded = ipc::base64::decode(r.data);
          if (!decoded) return r.data;
          return std::string(decoded->begin(), decoded->end());
        } else {
          return r.data;
        }
      },
      request);
}

ContentReply normal_reply(const ContentRequest& request, const std::string& script,
                          bool bad_summary) {
  if (const auto* markup = std::get_if<content_request::Markup>(&request)) {
    return content_reply::Converted{"**" + markup->text + "**", plain_text_document(markup->text)};
  }
  if (const auto* preview = std::get_if<content_request::Preview>(&request)) {
    if (std::holds_alternative<preview_job::ParsePage>(preview->job)) {
      if (bad_summary) return content_reply::Preview{preview_outcome::Page{}};
      return content_reply::Preview{
          preview_outcome::Page{kPreviewFormat, "A title", "", "https://example.test/i.png", ""}};
    }
    if (std::holds_alternative<preview_job::MakeThumbnail>(preview->job)) {
      return content_reply::Preview{
          preview_outcome::Thumbnail{kPreviewFormat, PreviewImageFormat::Png,
                                     ipc::base64::encode(Bytes(64, 0x89)), 4, 2, "card"}};
    }
    const auto& decode = std::get<preview_job::DecodeThumbnail>(preview->job);
    return content_reply::Preview{preview_outcome::Pixels{
        kPreviewFormat, decode.width, decode.height,
        ipc::base64::encode(Bytes(std::size_t{decode.width} * decode.height * 4, 0xFF))}};
  }
  if (std::holds_alternative<content_request::FitImage>(request)) {
    return content_reply::Fitted{"fitted", block::Break{1}};
  }
  return plain_text_document(script);
}

void write_or_die(const Bytes& frame) {
  if (!write_all(STDOUT_FILENO, frame)) std::_Exit(1);
}

// A frame around a payload given byte by byte, for answers the codec would not build.
Bytes raw_frame(const Bytes& payload) {
  Bytes out(4 + payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(payload.size() >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// A refusal whose payload is exactly `size` bytes long (at least 16).
Bytes padded_refusal(std::uint64_t id, std::size_t size) {
  const std::size_t head = 1 + framing::varint_size(id) + 1;  // version, id, kind
  for (std::size_t k = 1; k <= 10; ++k) {
    const std::size_t text = size - head - k;
    if (framing::varint_size(text) != k) continue;
    return *framing::encode_frame(id, ContentReply(content_reply::Error{std::string(text, 'x')}),
                                  SIZE_MAX);
  }
  std::_Exit(3);
}

bool read_exact(std::uint8_t* out, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    auto r = read_some(STDIN_FILENO, std::span<std::uint8_t>(out + got, n - got));
    if (!r || *r == 0) return false;
    got += *r;
  }
  return true;
}

// One request payload; nothing at a clean end of input. A request whose first bytes hold
// "exit-early" ends the worker at once, before it has read the rest. (Closing its input alone
// would not do: bwrap keeps its own copy of the pipe open.)
std::optional<Bytes> read_request() {
  std::uint8_t prefix[4];
  auto first = read_some(STDIN_FILENO, std::span<std::uint8_t>(prefix, 1));
  if (!first) std::_Exit(1);
  if (*first == 0) return std::nullopt;
  if (!read_exact(prefix + 1, 3)) std::_Exit(1);
  const std::size_t length = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                             (std::size_t{prefix[2]} << 8) | prefix[3];
  if (length > framing::limits::kContentPreviewRequest) std::_Exit(1);
  Bytes payload(length);
  const std::size_t peek = std::min<std::size_t>(length, 256);
  if (!read_exact(payload.data(), peek)) std::_Exit(1);
  if (as_text(ByteView(payload).first(peek)).find("exit-early") != std::string_view::npos) {
    std::_Exit(0);
  }
  if (!read_exact(payload.data() + peek, length - peek)) std::_Exit(1);
  return payload;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  if (!sandbox::reopen_standard_descriptors()) return 1;
  int exit_status = 0;
  bool linger = false;
  for (;;) {
    auto payload = read_request();
    if (!payload) break;
    auto request = framing::decode_frame<ContentRequest>(*payload);
    if (!request) return 1;

    const std::string script = script_of(request->message);
    std::uint64_t id = request->request_id;
    std::optional<std::uint16_t> version;
    std::optional<std::size_t> size;
    std::optional<ContentReply> reply;
    bool skip = false, quit = false, bad_summary = false;
    std::string_view rest = script;
    while (!rest.empty()) {
      const std::size_t cut = rest.find(';');
      const std::string_view step = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      const std::size_t colon = step.find(':');
      const std::string_view verb = step.substr(0, colon);
      const std::string_view arg =
          colon == std::string_view::npos ? std::string_view() : step.substr(colon + 1);
      if (verb == "sleep")
        std::this_thread::sleep_for(std::chrono::milliseconds(number(arg)));
      else if (verb == "silence")
        forever();
      else if (verb == "skip")
        skip = true;
      else if (verb == "id")
        id = number(arg);
      else if (verb == "version")
        version = static_cast<std::uint16_t>(number(arg));
      else if (verb == "size")
        size = number(arg);
      else if (verb == "refuse")
        reply = content_reply::Error{std::string(arg)};
      else if (verb == "kind" && arg == "document")
        reply = Document{};
      else if (verb == "bad-summary")
        bad_summary = true;
      else if (verb == "quit")
        quit = true;
      else if (verb == "exit")
        exit_status = static_cast<int>(number(arg));
      else if (verb == "linger")
        linger = true;
    }
    if (!skip) {
      if (size) {
        write_or_die(padded_refusal(id, *size));
      } else if (version) {
        Bytes p = *framing::to_bytes(*version);
        const Bytes rest_of_frame = *framing::to_bytes(std::tuple(id, Document{}));
        p.insert(p.end(), rest_of_frame.begin(), rest_of_frame.end());
        write_or_die(raw_frame(p));
      } else {
        if (!reply) reply = normal_reply(request->message, script, bad_summary);
        write_or_die(*framing::encode_frame(id, *reply, framing::limits::kContentBatchReply));
      }
    }
    if (quit) return 0;
  }
  if (linger) forever();
  return exit_status;
}
