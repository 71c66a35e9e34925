// The content worker as the desktop runs it: the real program inside prlimit and bwrap with the
// content kind's limits (512 MiB of address space), speaking worker frames on its pipes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/content.hpp"
#include "link-preview/parser/frames.hpp"
#include "sandbox/sandbox.hpp"
#include "update-verifier/verifier_process.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using testing::Outcome;
using testing::VerifierProcess;
namespace records = ipc::records;
namespace request = records::content_request;
namespace reply = records::content_reply;
using records::ContentReply;
using records::ContentRequest;

// Runs the worker binary under the sandbox command, writes whole request streams to its input and
// judges it by exit status, output and error text. Requests are encoded and joined into one byte
// string, a fresh process takes it, and its output is split back into ids and messages for
// comparison. A probe made once per test program decides whether the sandbox starts at all; where
// it does not, the fixture skips the test. That cached answer is all that passes from one run to
// the next.
const std::string kWorker = std::string(MARVEK_BIN_DIR) + "/marvek-content-worker";

// Builds the argv with the program first and the sandbox arguments after it. If the command cannot
// be built, the failure is recorded and a one-element argv is returned, so callers still get
// something to launch and the test does not stop here.
std::vector<std::string> confined(std::vector<std::string> args = {}, std::uint64_t cpu = 30) {
  auto command = sandbox::build_command(kWorker, sandbox::spec::Content{cpu, std::move(args)});
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// Feeds the whole input to a new process and collects its outcome; pumping and finishing get 60 s
// each. A process that did not start gives a default-built Outcome without recording a failure, so
// a caller has to check the fields it relies on.
Outcome run(const std::vector<std::string>& command, ByteView input) {
  VerifierProcess p(command);
  if (!p.started()) return {};
  p.pump(input, true, 60s);
  return p.finish(60s);
}

// The static initialiser runs the probe once, on the first call, with an empty input that a
// working worker ends with status 0.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const Outcome o = run(confined(), {});
    const std::string err(as_text(o.err));
    // Only a failure reported by the wrappers themselves counts as a missing sandbox. If the
    // worker starts and fails with its own "Error: " text, this returns nothing, so the tests run
    // and show the fault instead of being skipped.
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

class ConfinedWorker : public ::testing::Test {
 protected:
  // Skipping inside SetUp keeps the test body from running at all.
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
};

// Passing SIZE_MAX as the limit lets the tests build frames larger than the worker accepts; a
// lower limit here would make encoding fail before the worker saw them.
Bytes frame_of(std::uint64_t id, const ContentRequest& r) {
  return ipc::framing::encode_frame(id, r, SIZE_MAX).value();
}
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Walks the output as a row of frames, each a four-byte big-endian length and then that many
// payload bytes. A length of 13 at offset 0 makes the payload bytes 4 to 16 and puts the next
// frame at 17.
std::vector<std::pair<std::uint64_t, ContentReply>> replies(const Bytes& out) {
  std::vector<std::pair<std::uint64_t, ContentReply>> got;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    // Each byte is widened before its shift; a byte of 128 or more shifted by 24 as an int would
    // run into the sign bit.
    const std::size_t n = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                          std::size_t{out[at + 2]} << 8 | out[at + 3];
    // A frame cut short ends the walk with `at` still in front of it, so the comparison with the
    // output size below reports the leftover bytes.
    if (at + 4 + n > out.size()) break;
    auto frame = ipc::framing::decode_frame<ContentReply>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame);
    if (!frame) break;
    got.emplace_back(frame->request_id, std::move(frame->message));
    at += 4 + n;
  }
  // Holds only when the output is made of whole, decodable frames with nothing after the last.
  EXPECT_EQ(at, out.size());
  return got;
}

// An over-long message is answered inside the protocol with an Error reply. It does not end the
// worker, unlike a frame that breaks the framing limit.
const ContentReply kTooLong =
    reply::Error{"message exceeds the 262144-byte content processing limit"};

TEST_F(ConfinedWorker, EmptyInputEndsWithStatusZeroAndNoOutput) {
  // End of input before any frame is the normal way to stop, so it must leave both output and
  // error text empty.
  const Outcome o = run(confined(), {});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.empty());
  EXPECT_TRUE(o.err.empty()) << as_text(o.err);
}

TEST_F(ConfinedWorker, WrongArgumentsAreAnInvalidRole) {
  // The first case is a known role with an extra argument, the second an unknown role. Both must
  // be refused before anything is written to the output.
  for (const auto& args :
       {std::vector<std::string>{"--preview-fetch", "x"}, std::vector<std::string>{"--content"}}) {
    const Outcome o = run(confined(args), {});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.empty());
    const std::string err(as_text(o.err));
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_NE(err.find("invalid worker role"), std::string::npos) << err;
  }
}

TEST_F(ConfinedWorker, PreviewParserRoleWithoutInputEndsWithAnError) {
  // Unlike the content role, this one needs at least one request, so an immediate end of input is
  // a failure.
  const Outcome o = run(confined({"--preview-fetch"}), {});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(as_text(o.err).find("unexpected end of input"), std::string::npos) << as_text(o.err);
}

// A captured chunked response streamed as a fetch streams it, in 256-byte chunks and an empty
// last one; the worker answers every chunk it reads and ends after the card.
TEST_F(ConfinedWorker, PreviewParserRoleParsesAStreamedResponse) {
  namespace parser = link_preview::parser;
  std::ifstream file(std::string(MARVEK_PREVIEW_TESTDATA) + "/chunked.http", std::ios::binary);
  std::stringstream ss;
  ss << file.rdbuf();
  const std::string response = ss.str();
  Bytes input = parser::encode_parser_request(
                    1, parser::request::Configure{1, parser::PreviewFetchKind::HtmlPage})
                    .value();
  // Id 1 went to the Configure request, so data chunks start at 2, and the loop leaves `id` at the
  // value for the empty last chunk. For 600 bytes the chunks take 2, 3 and 4 and the last one 5,
  // so the four replies expected below are id - 1.
  std::uint64_t id = 2;
  for (std::size_t at = 0; at < response.size(); at += 256, ++id) {
    const std::string_view part = std::string_view(response).substr(at, 256);
    append(input, parser::encode_parser_request(
                      id, parser::request::Chunk{Bytes(part.begin(), part.end()), false})
                      .value());
  }
  append(input, parser::encode_parser_request(id, parser::request::Chunk{{}, true}).value());
  const Outcome o = run(confined({"--preview-fetch"}), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  std::vector<parser::PreviewParserReply> got;
  // The step uses the `n` read in the loop body, so each turn moves past one length prefix and its
  // payload.
  for (std::size_t at = 0, n = 1; at + 4 <= o.out.size(); at += 4 + n) {
    n = std::size_t{o.out[at]} << 24 | std::size_t{o.out[at + 1]} << 16 |
        std::size_t{o.out[at + 2]} << 8 | o.out[at + 3];
    // Replies are expected in request order, so the id handed to the decoder is one more than the
    // number of replies already taken.
    auto reply = parser::decode_parser_reply(ByteView(o.out).subspan(at + 4, n), got.size() + 1);
    ASSERT_TRUE(reply) << reply.error().debug();
    got.push_back(std::move(*reply));
  }
  // The chunked body ends inside the last data chunk: the card answers it, and the empty last
  // chunk after it is never read.
  ASSERT_EQ(got.size(), id - 1);
  // Every reply before the last has to be Nothing, including the one to Configure; the card may
  // come only at the end.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<parser::reply::Nothing>(got[i]));
  }
  const auto* card = std::get_if<parser::reply::Card>(&got.back());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->card.status, 200);
  EXPECT_EQ(card->card.content_type, "text/html");
  EXPECT_EQ(card->card.body.size(), 22u + 3u + 300u + 4u);
}

TEST_F(ConfinedWorker, RequestFrameLimitIsInclusive) {
  // version, id, request index and a four-byte length: seven bytes around the text.
  constexpr std::size_t kLimit = 13'985'112;
  // The id stays 1 because the count of seven holds only while the id takes one byte; a two-byte
  // id would make the frame one byte longer than `payload`.
  const auto markdown_frame = [](std::size_t payload) {
    return frame_of(1, request::Markdown{std::string(payload - 7, 'a')});
  };
  // A frame of exactly the limit is still read and decoded. Its text is far over the message
  // limit, so it gets the Error reply, and the second request shows that the worker reads on from
  // the right place.
  Bytes input = markdown_frame(kLimit);
  append(input, frame_of(2, request::Markdown{"b"}));
  const Outcome o = run(confined(), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, kTooLong);
  EXPECT_EQ(got[1].second, ContentReply(records::plain_text_document("b")));

  Bytes over = frame_of(1, request::Markdown{"first"});
  // One byte more and the frame itself is refused, which ends the process with status 1. The reply
  // to the first request must already be on the output by then.
  append(over, markdown_frame(kLimit + 1));
  const Outcome refused = run(confined(), over);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(replies(refused.out).size(), 1u);
  EXPECT_TRUE(as_text(refused.err).starts_with("Error: ")) << as_text(refused.err);
}

TEST_F(ConfinedWorker, ABadFrameEndsTheWorkerAfterTheGoodOnes) {
  // Two requests share id 5 on purpose: the worker hands ids back as they came and does not ask
  // for them to be unique.
  Bytes input = frame_of(5, request::Markdown{"ok"});
  append(input, frame_of(5, request::Markdown{"again"}));
  // The length of four matches the bytes that follow, so the framing is sound and it is the
  // content of the frame that fails to decode.
  append(input, Bytes{0, 0, 0, 4, 2, 1, 9, 0});  // request index 9
  append(input, frame_of(6, request::Markdown{"never"}));
  const Outcome o = run(confined(), input);
  EXPECT_EQ(o.status, 1);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 5u);
  EXPECT_EQ(got[1].first, 5u);
  EXPECT_EQ(got[1].second, ContentReply(records::plain_text_document("again")));
}

TEST_F(ConfinedWorker, RendersMarkdownWithinItsLimits) {
  // The largest message, every line quoted, listed and styled, renders well inside the CPU
  // limit; the rest past the block limit comes back as typed.
  const std::string line = "> - *a* $x$ [l](https://a.example) `c` ~~s~~\n";
  // Only whole lines are added: at 45 bytes each, 5,825 lines make 262,125 bytes, and one more
  // would pass 262,144.
  std::string big;
  while (big.size() + line.size() <= 262'144) big += line;
  Bytes input = frame_of(1, request::Markdown{"**b** and [l](https://a.example)"});
  append(input, frame_of(2, request::Markdown{big}));
  append(input, frame_of(3, request::Markup{"x"}));
  const Outcome o = run(confined(), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 3u);
  records::SpanStyle bold;
  bold.bold = true;
  // Spans are start and end offsets into the plain text, the end not included. In "b and l" the
  // bold "b" is 0 to 1 and the link "l" is 6 to 7; the text between has no span.
  const records::Document styled{{records::block::Text{
      "b and l",
      {records::Span{0, 1, bold, {}, {}}, records::Span{6, 7, {}, "https://a.example", {}}},
      records::role::Paragraph{}}}};
  EXPECT_EQ(got[0].second, ContentReply(styled));
  const auto* document = std::get_if<records::Document>(&got[1].second);
  ASSERT_NE(document, nullptr);
  EXPECT_LE(document->blocks.size(), 1024u);
  // The final line feed is a stored break after the last text block.
  ASSERT_GE(document->blocks.size(), 2u);
  EXPECT_EQ(document->blocks.back(), records::Block(records::block::Break{1}));
  const auto& last = std::get<records::block::Text>(document->blocks[document->blocks.size() - 2]);
  // Makes sure the subtraction in the next check cannot wrap below zero.
  ASSERT_GE(last.text.size(), 40u);
  // The tail of the last text equals the raw source with its markers still in place, which shows
  // that input past the block limit is neither rendered nor dropped.
  EXPECT_TRUE(big.ends_with(last.text.substr(last.text.size() - 40) + "\n"));
  EXPECT_EQ(got[2].second, ContentReply(reply::Converted{"x", records::plain_text_document("x")}));
}

TEST_F(ConfinedWorker, MarkupParseErrorsCostNoMemory) {
  // Deep nesting and a stray end tag for nearly every byte left: 64,000 parse errors at depth
  // 1,000, each of which could hold a copy of the open-element stack.
  std::string hostile;
  for (int i = 0; i < 1000; ++i) hostile += "<div>";
  for (int i = 0; i < 64'000; ++i) hostile += "</p>";
  // 1,000 × 5 and 64,000 × 4 bytes make 261,000. Over the limit, the worker would answer with the
  // too-long error and the parser would never see this input.
  ASSERT_LE(hostile.size(), 262'144u);
  Bytes input = frame_of(1, request::Markup{hostile});
  append(input, frame_of(2, request::Markdown{"x"}));
  const Outcome o = run(confined(), input);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 2u);
  // Only the kind of reply is checked; what matters is that the parse ends within the address
  // space and the next request is still answered.
  EXPECT_TRUE(std::holds_alternative<reply::Converted>(got[0].second));
  EXPECT_EQ(got[1].second, ContentReply(records::plain_text_document("x")));
}

// Returns a reference into the reply passed in, so that reply has to outlive the result. Only the
// first block is looked at.
const records::block::Code& code_block(const ContentReply& r) {
  // Static, so that the reference returned after a failed check still points at a living object.
  static const records::block::Code none;
  const auto* document = std::get_if<records::Document>(&r);
  if (document == nullptr || document->blocks.empty()) {
    ADD_FAILURE() << "not a document";
    return none;
  }
  const auto* code = std::get_if<records::block::Code>(&document->blocks.front());
  if (code == nullptr) ADD_FAILURE() << "no code block first";
  return code != nullptr ? *code : none;
}

// Highlighting cuts the code into runs; put together again they must give the source text exactly.
std::string joined(const records::block::Code& c) {
  std::string out;
  for (const auto& r : c.runs) out += r.text;
  return out;
}

TEST_F(ConfinedWorker, HighlightsCodeAndBoundsHostileLines) {
  // One worker, one CPU budget of 5 s: two highlighted blocks, then a message that is one
  // 262,000-byte line of nested parentheses, the hardest line we know for the built-in grammars.
  const std::string hostile(262'000, '(');
  Bytes input = frame_of(1, request::Markdown{"```py\ndef f():  # c\n    return 'x'\n```"});
  append(input, frame_of(2, request::Markdown{"```rs\nfn main() {}\n```"}));
  append(input, frame_of(3, request::Markdown{"```js\n" + hostile + "\n```"}));
  // The CPU limit belongs to the process, so the three messages share the 5 s; a slow hostile line
  // would get the worker killed and the status check would fail.
  const Outcome o = run(confined({}, 5), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 3u);
  const auto& py = code_block(got[0].second);
  EXPECT_EQ(py.language, "py");
  EXPECT_EQ(joined(py), "def f():  # c\n    return 'x'\n");
  const std::array<std::uint8_t, 4> keyword{0xB4, 0x8E, 0xAD, 0xFF};
  const std::array<std::uint8_t, 4> comment{0x65, 0x73, 0x7E, 0xFF};
  const std::array<std::uint8_t, 4> string{0xA3, 0xBE, 0x8C, 0xFF};
  // Collected into a set because neither the number nor the order of the runs matters here, only
  // that the three colours occur somewhere in the block.
  std::set<std::array<std::uint8_t, 4>> colours;
  for (const auto& r : py.runs) colours.insert(r.foreground);
  EXPECT_TRUE(colours.contains(keyword) && colours.contains(comment) && colours.contains(string));
  // The block starts with `fn`, so its first run must have the keyword colour, the same one as in
  // the Python block.
  EXPECT_EQ(code_block(got[1].second).runs.front().foreground, keyword);
  // Only the text is compared for the hostile line, which leaves the highlighter free to give up
  // on colouring it but not to lose a byte.
  EXPECT_EQ(joined(code_block(got[2].second)), hostile + "\n");
}

// A BMP of `size` bytes: the stripper keeps it whole.
Bytes bmp_of(std::size_t size) {
  Bytes f(size, 0x11);
  f[0] = 'B';
  f[1] = 'M';
  // Writes the size little-endian at offsets 2 to 5: 9,437,178 is 0x8FFFFA and becomes FA FF 8F
  // 00. As it equals the file's length, no bytes lie past the declared end for the stripper to
  // cut.
  for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return f;
}

TEST_F(ConfinedWorker, ReplyFrameLimitIsInclusive) {
  // 9,437,178 bytes are 12,582,904 Base64 characters: with version, reply index and a four-byte
  // length, a two-byte id makes a reply of exactly 12,582,912 bytes and a three-byte id one more.
  const std::string data = ipc::base64::encode(bmp_of(9'437'178));
  Bytes fits = frame_of(200, request::StripMetadata{data});
  append(fits, frame_of(201, request::Markdown{"next"}));
  const Outcome o = run(confined(), fits);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 2u);
  // Two four-byte prefixes, the reply at the limit and a 13-byte reply to id 201 make 12,582,933
  // bytes in all. Checking the total proves the first reply really sits on the limit.
  EXPECT_EQ(o.out.size(), 4 + 12'582'912 + 4 + 13u);
  EXPECT_EQ(got[0].second, ContentReply(reply::Stripped{data}));

  // 16,384 is the first id that takes three bytes, so the same data now gives a reply one byte
  // over the limit.
  Bytes too_large = frame_of(16'384, request::StripMetadata{data});
  append(too_large, frame_of(16'385, request::Markdown{"never"}));
  const Outcome refused = run(confined(), too_large);
  EXPECT_EQ(refused.status, 1);
  // A reply that is too large must not leave a length or part of a frame behind, and the request
  // after it is not answered.
  EXPECT_TRUE(refused.out.empty());
  EXPECT_TRUE(as_text(refused.err).starts_with("Error: ")) << as_text(refused.err);
}

// A PNG of side × side fully transparent RGBA pixels, deflated row by row: 256 MiB of pixels
// for 8,192 in a file of a few hundred kilobytes.
Bytes transparent_png(std::uint32_t side) {
  Bytes idat;
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  // One scanline: a filter byte of 0 and four bytes a pixel, 32,769 bytes for a side of 8,192. As
  // all rows are the same, one buffer serves for every turn.
  const Bytes row(std::size_t{side} * 4 + 1, 0);
  std::uint8_t out[1 << 16];
  // Runs one turn more than there are rows; the extra turn has no input and only tells zlib to
  // finish the stream.
  for (std::uint32_t y = 0; y <= side; ++y) {
    // zlib declares the input pointer as non-const but only reads through it.
    z.next_in = const_cast<std::uint8_t*>(row.data());
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      // A full output buffer means that zlib may hold more, so the loop goes on until a call
      // leaves room.
      idat.insert(idat.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // PNG stores its integers with the highest byte first.
  const auto be = [](Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // The length counts the data alone, while the CRC covers the type and the data, so those two are
  // joined before it is computed.
  const auto chunk = [&](Bytes& f, const char* type, const Bytes& data) {
    be(f, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    f.insert(f.end(), body.begin(), body.end());
    be(f, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  be(ihdr, side);
  be(ihdr, side);
  // Eight bits a sample and colour type 6, which is RGBA, with no interlacing; the row layout
  // above depends on this.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(f, "IHDR", ihdr);
  chunk(f, "IDAT", idat);
  chunk(f, "IEND", {});
  return f;
}

// The sandbox command with a smaller address space than the kind's.
std::vector<std::string> with_address_space(std::vector<std::string> argv, std::uint64_t bytes) {
  // Rewrites the limit in place and keeps the order of the other arguments. An argv without an
  // "--as=" argument comes back unchanged.
  for (auto& a : argv) {
    if (a.starts_with("--as=")) a = "--as=" + std::to_string(bytes);
  }
  return argv;
}

TEST_F(ConfinedWorker, FitImageDecodesItsFull256MiBInsideTheSandbox) {
  // 8,192 × 8,192 × 4 is 268,435,456 bytes, half of the 512 MiB address space, so the rest of the
  // worker must fit in the other half.
  const std::string big = ipc::base64::encode(transparent_png(8192));
  Bytes input = frame_of(1, request::FitImage{big, 262'144, records::FitSize::Small});
  append(input, frame_of(2, request::Markdown{"next"}));
  const Outcome o = run(confined(), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 2u);
  const auto* fitted = std::get_if<reply::Fitted>(&got[0].second);
  ASSERT_NE(fitted, nullptr);
  EXPECT_TRUE(fitted->message.starts_with("<img src=\"data:image/png;base64,"));
  EXPECT_EQ(std::get<records::block::Image>(fitted->preview).width, 128u);
  EXPECT_EQ(got[1].second, ContentReply(records::plain_text_document("next")));
}

TEST_F(ConfinedWorker, AnAllocationThatFailsIsAnInvalidImageAndTheWorkerGoesOn) {
  // Below the 256 MiB the decode may take, the allocation fails inside the handler.
  const std::string big = ipc::base64::encode(transparent_png(8192));
  Bytes input = frame_of(1, request::FitImage{big, 262'144, records::FitSize::Small});
  append(input, frame_of(2, request::Picture{ipc::base64::encode(transparent_png(4))}));
  append(input, frame_of(3, request::Markdown{"next"}));
  // 160 MiB is enough for the worker to start and answer small requests but less than the 256 MiB
  // of pixels, so only the first request fails.
  const Outcome o = run(with_address_space(confined(), 160u << 20), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, ContentReply(reply::Error{"unsupported or invalid image"}));
  // The block carries raw pixels and not a PNG: 4 × 4 pixels of four bytes are the 64 zero bytes
  // expected here.
  EXPECT_EQ(std::get<records::block::Image>(std::get<records::Document>(got[1].second).blocks[0]),
            (records::block::Image{4, 4, ipc::base64::encode(Bytes(64, 0)), std::nullopt}));
  EXPECT_EQ(got[2].second, ContentReply(records::plain_text_document("next")));
}

TEST_F(ConfinedWorker, ImageRequestsAreAnswered) {
  // 97 × 50 (transparent) into the picture box: 96 × 49.
  const Bytes png = transparent_png(97);
  Bytes input = frame_of(1, request::Picture{ipc::base64::encode(png)});
  // The same picture goes into a box larger than itself, which must not enlarge it, and then into
  // one of 10 × 20, where the narrower side decides and the square stays square at 10 × 10.
  append(input, frame_of(2, request::Thumbnail{ipc::base64::encode(png), 400, 400}));
  append(input, frame_of(3, request::Thumbnail{ipc::base64::encode(png), 10, 20}));
  append(input, frame_of(4, request::DataUrl{"data:image/png;base64," +
                                             ipc::base64::encode(transparent_png(3))}));
  // Well-formed Base64 of just three bytes, so the refusal comes from the image check and not from
  // the text decoding.
  append(input, frame_of(5, request::Icon{"AAAA"}));
  const Outcome o = run(confined(), input);
  EXPECT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 5u);
  const auto& doc = std::get<records::Document>(got[0].second);
  ASSERT_EQ(doc.blocks.size(), 1u);
  EXPECT_EQ(std::get<records::block::Image>(doc.blocks[0]).width, 96u);
  // transparent_png makes squares, so both sides come down from 97 to 96.
  EXPECT_EQ(std::get<records::block::Image>(doc.blocks[0]).height, 96u);
  EXPECT_EQ(std::get<reply::Thumbnail>(got[1].second).width, 97u);
  EXPECT_EQ(std::get<reply::Thumbnail>(got[2].second).width, 10u);
  EXPECT_EQ(std::get<reply::Thumbnail>(got[2].second).height, 10u);
  const auto& url = std::get<records::Document>(got[3].second);
  EXPECT_EQ(std::get<records::block::Image>(url.blocks[0]).width, 3u);
  EXPECT_EQ(got[4].second, ContentReply(reply::Error{"unsupported or invalid image"}));
}

}  // namespace
}  // namespace marvek
