// The math worker as the desktop runs it: the real program and its engine inside prlimit and
// bwrap with the math kind's limits, speaking worker frames on its pipes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "ipc/math/math_protocol.hpp"
#include "sandbox/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "update-verifier/verifier_process.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using ipc::math::MathReply;
using ipc::math::MathRequest;
using testing::Outcome;
using testing::VerifierProcess;
namespace reply = ipc::math::reply;

const std::string kWorker = std::string(MARVEK_BIN_DIR) + "/marvek-math-worker";

// Flattens the built command into one argv with the program first, since build_command keeps the
// program apart from its arguments. A command that cannot be built records a failure without
// ending the test, and the caller still gets a one-element argv to start.
std::vector<std::string> confined(const std::string& worker = kWorker) {
  auto command = sandbox::build_command(worker, sandbox::spec::Math{});
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// Runs one worker from start to finish on the whole input, so a test hands over a batch of frames
// and reads the replies from the outcome afterwards. A process that does not start yields a
// default Outcome, so callers check the status before they trust the output.
Outcome run(ByteView input, const std::string& worker = kWorker) {
  VerifierProcess p(confined(worker));
  if (!p.started()) return {};
  p.pump(input, true, 120s);
  return p.finish(60s);
}

// Probes once per test program, through the static local, by running the worker on empty input,
// which must end with status 0. A failure counts as a missing sandbox only when bwrap or prlimit
// itself reported it; with any other failure the tests run and show it themselves.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const Outcome o = run({});
    const std::string err(as_text(o.err));
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

class ConfinedMathWorker : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running.
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
};

void append(Bytes& to, ByteView more) { to.insert(to.end(), more.begin(), more.end()); }

// Neither the size nor the text is checked here, so that values the worker must refuse, such as a
// NaN size, still reach it.
Bytes request(std::uint64_t id, std::string latex, bool display, float size) {
  return ipc::framing::encode_frame(id, MathRequest{std::move(latex), display, size}, SIZE_MAX)
      .value();
}

// A frame around a payload written by hand.
Bytes raw_frame(const Bytes& payload) {
  // The length prefix is four bytes, highest first, and does not count itself: a 9-byte payload
  // gets 0, 0, 0, 9.
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  append(out, payload);
  return out;
}

// Version 2, id 1, "x", display byte, size 20.
Bytes payload_x(std::uint8_t version = 2, std::uint8_t display = 0) {
  // The second 1 is the length of the text. With the four bytes of the float the payload is 9
  // bytes long.
  Bytes p = {version, 1, 1, 'x', display};
  const float size = 20;
  std::uint8_t raw[4];
  std::memcpy(raw, &size, 4);
  append(p, raw);
  return p;
}

// Splits the output into frames and decodes them in order. It stops at an incomplete or
// undecodable frame without moving past it, so the final comparison also reports leftover bytes.
// Empty output gives no replies and no failure.
std::vector<std::pair<std::uint64_t, MathReply>> replies(const Bytes& out) {
  std::vector<std::pair<std::uint64_t, MathReply>> got;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    // The prefix is read highest byte first, as raw_frame writes it: 0, 0, 1, 2 is 258. Widening
    // before the shift keeps a high top byte from overflowing an int.
    const std::size_t n = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                          std::size_t{out[at + 2]} << 8 | out[at + 3];
    if (at + 4 + n > out.size()) break;
    auto frame = ipc::framing::decode_frame<MathReply>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame);
    if (!frame) break;
    got.emplace_back(frame->request_id, std::move(frame->message));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size());
  return got;
}

struct Image {
  std::uint32_t width = 0, height = 0, baseline = 0;
  Bytes alpha;
  // Rows follow one another without padding: in an image 10 wide, column 3 of row 2 is byte 23.
  // The caller keeps x and y in range.
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return alpha[y * width + x]; }
};

// An error reply or undecodable coverage gives no image and a recorded failure. A coverage of the
// wrong length is only recorded, and the image is still returned.
std::optional<Image> image_of(const MathReply& r) {
  const auto* ok = std::get_if<reply::Ok>(&r);
  if (!ok) {
    ADD_FAILURE() << "error reply: " << std::get<reply::Err>(r).message;
    return std::nullopt;
  }
  auto alpha = ipc::base64::decode(ok->alpha);
  EXPECT_TRUE(alpha);
  if (!alpha) return std::nullopt;
  EXPECT_EQ(alpha->size(), std::size_t{ok->width} * ok->height);
  EXPECT_LE(ok->baseline, ok->height);
  return Image{ok->width, ok->height, ok->baseline, std::move(*alpha)};
}

// An image gives a fixed text instead of an error, so a comparison with an expected message fails
// readably.
std::string error_of(const MathReply& r) {
  const auto* err = std::get_if<reply::Err>(&r);
  return err ? err->message : "(an image)";
}

TEST_F(ConfinedMathWorker, Frames) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::uint64_t max_id = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Bytes input;
    int status;
    std::vector<std::uint64_t> ids;  // of the replies, in order
    const char* error = "";          // in standard error
  };
  Bytes two;
  append(two, request(0, "x^2", false, 20));
  append(two, request(max_id, "y", true, 20));
  Bytes sizes;
  // The first two sizes lie just outside the accepted range, and NaN compares false with every
  // bound. All three share id 7, so the test also shows that a repeated id is answered each time;
  // 4.0 is accepted.
  for (float size : {3.9F, 128.5F, nan}) append(sizes, request(7, "x", false, size));
  append(sizes, request(8, "x", false, 4.0F));
  const Bytes at_limit = {0x00, 0xC0, 0x00, 0x00};  // 12,582,912: read, then the input ends
  // One more than the limit. TooLarge instead of Io shows that the length is refused before the
  // payload is awaited.
  const Bytes over_limit = {0x00, 0xC0, 0x00, 0x01};
  // The extra byte is counted in the frame's length, making the payload 10 bytes, so it is the
  // decoder that must notice it.
  Bytes trailing = payload_x();
  trailing.push_back(0);

  // Input that ends between frames is a normal end with status 0, while input that ends inside a
  // prefix or payload is an Io error. The malformed inputs get no reply, hence their empty id
  // lists.
  const std::vector<Case> cases = {
      {"empty input", {}, 0, {}},
      {"two requests", two, 0, {0, max_id}},
      {"sizes out of range", sizes, 0, {7, 7, 7, 8}},
      {"length at the limit", at_limit, 1, {}, "Io"},
      {"length over the limit", over_limit, 1, {}, "TooLarge"},
      {"two prefix bytes", {0, 0}, 1, {}, "Io"},
      {"empty payload", raw_frame({}), 1, {}, "PayloadDecode"},
      {"version 3", raw_frame(payload_x(3)), 1, {}, "Version"},
      {"display byte 2", raw_frame(payload_x(2, 2)), 1, {}, "PayloadDecode"},
      {"trailing byte", raw_frame(trailing), 1, {}, "TrailingBytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.input);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, c.status);
    const auto got = replies(o.out);
    // Fatal, because the loops below index both lists up to this count.
    ASSERT_EQ(got.size(), c.ids.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, c.ids[i]);
    const std::string err(as_text(o.err));
    if (c.status == 0) {
      EXPECT_TRUE(err.empty()) << err;
    } else {
      EXPECT_TRUE(err.starts_with("Error: ")) << err;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    if (std::string_view(c.name) == "sizes out of range") {
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(error_of(got[i].second), "unsupported size");
      EXPECT_TRUE(std::holds_alternative<reply::Ok>(got[3].second));
    }
  }
}

TEST_F(ConfinedMathWorker, MarginBaselineAndReferenceImage) {
  Bytes input;
  append(input, request(1, "x^2", false, 20));
  append(input, request(2, "x^2", true, 20));
  append(input, request(3, "\\frac{a}{b}", true, 20));
  append(input, request(4, "\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}", true, 20));
  const Outcome o = run(input);
  ASSERT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 4u);
  // Lines of a block equation: the baseline is the first line's.
  if (const auto lines = image_of(got[3].second)) {
    EXPECT_GT(lines->baseline, 4u);
    EXPECT_LT(lines->baseline, lines->height / 2);
  }
  // A fraction's baseline is its axis region, between the numerator and the denominator.
  if (const auto frac = image_of(got[2].second)) {
    // Integer arithmetic: for a height of 60 the baseline must lie from 21 to 41.
    EXPECT_GT(frac->baseline, frac->height / 3);
    EXPECT_LT(frac->baseline, frac->height * 2 / 3 + 2);
  }
  for (const auto& [id, r] : got) {
    SCOPED_TRACE(id);
    // The pixel bounds below are for x^2 alone, which is requests 1 and 2.
    if (id >= 3) continue;
    const auto image = image_of(r);
    ASSERT_TRUE(image);
    // The 1-point margin at 2 pixels per point: the glyph bounds (the text's top and bottom
    // edges) start after two empty rows and end two rows before the bottom; sideways the
    // advances hold the glyphs, at least two columns in.
    std::uint32_t top = image->height, bottom = 0, left = image->width, right = 0;
    // Finds the box around all nonzero pixels. The starting values are reversed, so a blank image
    // leaves top at the height and fails the checks below.
    for (std::uint32_t y = 0; y < image->height; ++y) {
      for (std::uint32_t x = 0; x < image->width; ++x) {
        if (image->at(x, y) == 0) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    EXPECT_EQ(top, 2u);
    EXPECT_EQ(left, 2u);
    // In an image 30 rows high the last inked row is 27, which leaves rows 28 and 29 empty.
    EXPECT_EQ(bottom, image->height - 3);
    EXPECT_LE(right, image->width - 3);
    // On the baseline or inside the glyph box, never at its top.
    EXPECT_GT(image->baseline, top + 4);
    // The baseline counts rows from the top, so bottom + 1 is the edge directly under the last
    // inked row.
    EXPECT_LE(image->baseline, bottom + 1);
  }
  // Inline and display x^2 typeset alike, so they share their baseline.
  EXPECT_EQ(image_of(got[0].second)->baseline, image_of(got[1].second)->baseline);

  // The pixels against the committed reference, through ImageMagick.
  const auto image = image_of(got[0].second);
  marvek::testing::TempDir dir;
  const auto pgm = dir.path() / "x2.pgm";
  {
    // The inner scope closes the stream, so the file is complete before compare reads it.
    std::ofstream f(pgm, std::ios::binary);
    // A binary PGM with a maximum of 255 holds one byte per pixel, row by row, just as the
    // coverage does.
    f << "P5\n" << image->width << " " << image->height << "\n255\n";
    f.write(reinterpret_cast<const char*>(image->alpha.data()),
            static_cast<std::streamsize>(image->alpha.size()));
  }
  const std::string reference = std::string(MARVEK_MATH_TESTDATA) + "/x2-inline-20.png";
  // compare prints the number of differing pixels on standard error, hence the redirect; null:
  // discards the difference image.
  const std::string cmd = "compare -metric AE '" + pgm.string() + "' '" + reference + "' null: 2>" +
                          (dir.path() / "ae.txt").string();
  const int rc = std::system(cmd.c_str());
  std::ifstream ae(dir.path() / "ae.txt");
  std::string differing;
  ae >> differing;
  EXPECT_EQ(rc, 0) << "differing pixels: " << differing;
}

TEST_F(ConfinedMathWorker, SizeLimitsAndTheAllowedNames) {
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "a+";
  wide += "a";
  const std::vector<std::pair<std::string, bool>> formulas = {
      {"\\frac{a}{b}", false},
      {"\\mathscr{L}", false},
      {"\\overparen{ab}", false},
      {"\\xrightarrow{f}", false},
      {"\\begin{Vmatrix} a & b \\\\ c & d \\end{Vmatrix}", true},
  };
  Bytes input;
  // The same formula at 128 and at 16, a factor of 8, so the second image tells how wide the first
  // would have been.
  append(input, request(1, wide, false, 128));
  append(input, request(2, wide, false, 16));
  std::uint64_t id = 3;
  for (const auto& [latex, display] : formulas) append(input, request(id++, latex, display, 20));
  append(input, request(id++, "\\frac{a}", false, 20));
  const Outcome o = run(input);
  ASSERT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 3 + formulas.size());
  EXPECT_EQ(error_of(got[0].second), "too large to show");
  const auto at16 = image_of(got[1].second);
  ASSERT_TRUE(at16);
  // More than 512 pixels at size 16 means more than 4,096 at size 128, which accounts for the
  // refusal above.
  EXPECT_GT(at16->width, 4096u / 8);
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    SCOPED_TRACE(formulas[i].first);
    // The first two replies belong to the wide formula, so formula i is answered by reply 2 + i.
    const auto image = image_of(got[2 + i].second);
    ASSERT_TRUE(image);
    EXPECT_GT(image->width, 8u);
  }
  EXPECT_FALSE(error_of(got.back().second).empty());
  // error_of returns this text for an image, so a nonempty string alone would not prove an error.
  EXPECT_NE(error_of(got.back().second), "(an image)");
}

// A typesetting error is the engine's message alone, without the hints the compiler adds.
TEST_F(ConfinedMathWorker, ATypesettingErrorIsTheEnginesMessageWithoutItsHints) {
  const Outcome o = run(request(1, "\u03AC", false, 20));
  // A formula that cannot be typeset is answered with a reply, and the worker still ends with
  // status 0.
  ASSERT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(error_of(got[0].second), "shaping the text `\"\u03AC\"` yielded more than one glyph");
}

TEST_F(ConfinedMathWorker, AWorkerWithoutItsEngineEndsAtTheFirstRequest) {
  // The worker through a link, beside an engine folder without the engine program.
  marvek::testing::TempDir dir;
  std::filesystem::create_symlink(kWorker, dir.path() / "marvek-math-worker");
  std::filesystem::create_directory(dir.path() / "marvek-math-engine");
  const Outcome o = run(request(1, "x", false, 20), (dir.path() / "marvek-math-worker").string());
  EXPECT_EQ(o.status, 1);
  // Unlike a formula error, a missing engine produces no reply frame; the reason goes to standard
  // error only.
  EXPECT_TRUE(o.out.empty());
  const std::string err(as_text(o.err));
  EXPECT_TRUE(err.starts_with("Error: Engine(")) << err;
}

TEST_F(ConfinedMathWorker, TwoHundredFormulasInOneProcess) {
  Bytes input;
  for (std::uint64_t i = 0; i < 200; ++i) {
    // Odd ids are display formulas, and the sizes cycle from 8 to 44 in steps of 4: request 13 is
    // a display formula at size 20.
    append(input, request(i, "\\sum_{k=0}^{" + std::to_string(i) + "} \\frac{x^k}{k!}", i % 2,
                          8 + static_cast<float>(i % 10) * 4));
  }
  const Outcome o = run(input);
  ASSERT_TRUE(o.exited);
  ASSERT_EQ(o.status, 0) << as_text(o.err);
  const auto got = replies(o.out);
  ASSERT_EQ(got.size(), 200u);
  // The ids were given out from 0, so each must equal its position, which shows that no reply was
  // lost or reordered.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_TRUE(std::holds_alternative<reply::Ok>(got[i].second)) << error_of(got[i].second);
  }
}

}  // namespace
}  // namespace marvek
