/*
 * Pins the exact JSON text with a table of blocks and expected strings, then parses another
 * document with a separate JSON library to see that the values survive. The table compares whole
 * strings, so a changed key order, an added space or a key that used to be left out makes it fail.
 * The second test looks up single values after parsing, and the key order of one text block.
 */
#include "document/document_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace marvek::render {
namespace {

namespace records = ipc::records;
namespace block = records::block;
namespace role = records::role;
using records::Block;
using records::Span;
using records::SpanStyle;

// Defaults to no spans and the paragraph role, the two things the writer leaves out, so that a
// case spells out just what it is about.
Block text(std::string t, std::vector<Span> spans = {}, records::Role r = role::Paragraph{}) {
  return block::Text{std::move(t), std::move(spans), std::move(r)};
}

TEST(DocumentJson, Cases) {
  // Leaves the flags at false: a colour alone has to be enough for a style object with all its
  // keys.
  SpanStyle coloured;
  coloured.color = std::array<std::uint8_t, 3>{255, 0, 7};
  // Has no colour, so its style object has to end in a null color.
  SpanStyle bold;
  bold.bold = true;
  const struct {
    const char* what;
    std::vector<Block> blocks;
    std::string json;
  } cases[] = {
      {"empty document", {}, R"({"blocks":[]})"},
      {"plain paragraph", {text("hi")}, R"({"blocks":[{"kind":"text","text":"hi"}]})"},
      {"link-only span",
       {text("ab", {Span{0, 2, {}, "https://a.example/", std::nullopt}})},
       R"({"blocks":[{"kind":"text","text":"ab","spans":[{"start":0,"end":2,"link":"https://a.example/"}]}]})"},
      {"coloured span",
       {text("ab", {Span{1, 2, coloured, std::nullopt, std::nullopt}})},
       R"({"blocks":[{"kind":"text","text":"ab","spans":[{"start":1,"end":2,"style":{"bold":false,"italic":false,"underline":false,"strike":false,"code":false,"color":[255,0,7]}}]}]})"},
      {"bold span with math",
       {text("$x$", {Span{0, 3, bold, std::nullopt, "x"}})},
       R"({"blocks":[{"kind":"text","text":"$x$","spans":[{"start":0,"end":3,"style":{"bold":true,"italic":false,"underline":false,"strike":false,"code":false,"color":null},"math":"x"}]}]})"},
      {"heading 2",
       {text("h", {}, role::Heading{2})},
       R"({"blocks":[{"kind":"text","text":"h","role":{"heading":2}}]})"},
      {"item with a non-ASCII marker",
       {text("i", {}, role::Item{1, "•"})},
       R"({"blocks":[{"kind":"text","text":"i","role":{"item":{"depth":1,"marker":"•"}}}]})"},
      {"quote and rule",
       {text("q", {}, role::Quote{}), text("", {}, role::Rule{})},
       R"({"blocks":[{"kind":"text","text":"q","role":"quote"},{"kind":"text","text":"","role":"rule"}]})"},
      {"code without language or runs",
       {block::Code{std::nullopt, {}}},
       R"({"blocks":[{"kind":"code","language":null,"runs":[]}]})"},
      {"code with runs",
       {block::Code{
           "py", {{"def", {180, 142, 173, 255}, true, false}, {"\n", {0, 0, 0, 0}, false, true}}}},
       R"({"blocks":[{"kind":"code","language":"py","runs":[{"text":"def","foreground":[180,142,173,255],"bold":true,"italic":false},{"text":"\n","foreground":[0,0,0,0],"bold":false,"italic":true}]}]})"},
      {"image without source",
       {block::Image{2, 1, "AAAAAAAAAAA=", std::nullopt}},
       R"({"blocks":[{"kind":"image","width":2,"height":1,"rgba":"AAAAAAAAAAA="}]})"},
      {"image with source",
       {block::Image{1, 1, "AAAAAA==", "a.png"}},
       R"({"blocks":[{"kind":"image","width":1,"height":1,"rgba":"AAAAAA==","source":"a.png"}]})"},
      {"math and break",
       {block::Math{"$$x$$", "x"}, block::Break{4294967295u}},
       R"({"blocks":[{"kind":"math","source":"$$x$$","tex":"x"},{"kind":"break","count":4294967295}]})"},
      {"escapes",
       {text(std::string("\t\x01\"\\/\b\f\n\r\x1f\x7f") + "é")},
       R"({"blocks":[{"kind":"text","text":"\t\u0001\"\\/\b\f\n\r\u001f)"
       "\x7f"
       R"(é"}]})"},
  };
  // EXPECT rather than ASSERT, so that one mismatch does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(write_document_json(c.blocks), c.json) << c.what;
}

TEST(DocumentJson, ReadsBackAsTheSameBlocks) {
  SpanStyle style;
  style.italic = true;
  style.color = std::array<std::uint8_t, 3>{1, 2, 3};
  const std::vector<Block> blocks = {
      text("A \"quoted\"\tline\x02", {Span{2, 10, style, "https://x.example/", std::nullopt}},
           role::Item{3, "1."}),
      block::Break{2},
      block::Code{"rs", {{"fn", {180, 142, 173, 255}, false, false}}},
  };
  const std::string line = write_document_json(blocks);
  // The writer adds no line feed of its own and escapes any found in a text, so the output has to
  // stay on one line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // ordered_json keeps the keys in the order they were read. The plain json type sorts them, which
  // would make the key order check at the end meaningless.
  const auto parsed = nlohmann::ordered_json::parse(line);
  const auto& b = parsed.at("blocks");
  // ASSERT, because the lookups below index up to element 2.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].at("text"), "A \"quoted\"\tline\x02");
  EXPECT_EQ(b[0].at("spans")[0].at("style").at("color"), nlohmann::json::array({1, 2, 3}));
  EXPECT_EQ(b[0].at("spans")[0].at("style").at("italic"), true);
  EXPECT_EQ(b[0].at("role").at("item").at("marker"), "1.");
  EXPECT_EQ(b[1].at("count"), 2);
  EXPECT_EQ(b[2].at("runs")[0].at("foreground")[3], 255);
  // Keys stand in the fixed order.
  std::vector<std::string> keys;
  // Block 0 has both spans and a role, so it shows each key a text block can have.
  for (const auto& [k, v] : b[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "spans", "role"}));
}

}  // namespace
}  // namespace marvek::render
