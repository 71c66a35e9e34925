/*
 * Runs the HTML tokenizer over fixed inputs and compares the tokens it emits, written as JSON
 * arrays, with expected ones. `tokenize` builds a fresh recorder and tokenizer for each run, feeds
 * the input whole or in pieces, signals the end and hands back what was recorded. The recorder
 * takes tags as copies or as views, and both roads end in the same recording code, so their
 * results compare directly. Its answers also steer the tokenizer: with switching on, certain start
 * tags move it into a text state.
 */
#include "content/html/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "build_paths.hpp"

namespace marvek::content::html {
namespace {

using nlohmann::json;

// Writes tokens in the oracle's shape: characters joined, end tags by name only. A recorder made
// with `views` takes its tags in place.
class Recorder : public TokenSink {
 public:
  Recorder(bool switching, bool views) : TokenSink(views), switching_(switching) {}

  // Names and values are copied into the JSON at once, because the views hold only while this call
  // runs. Tags that come as copies are passed on to here by `process_token`, so both modes record
  // and switch alike.
  Switch process_tag(const TagView& t) override {
    if (t.kind == TokenKind::EndTag) {
      tokens.push_back(json::array({"EndTag", t.name}));
      return Switch::Continue;
    }
    json attrs = json::array();
    for (const auto& a : t.attributes) attrs.push_back(json::array({a.name, a.value}));
    tokens.push_back(json::array({"StartTag", t.name, attrs, t.self_closing}));
    // The tag is recorded by now; without switching, what follows `<script>` is read as ordinary
    // markup.
    if (!switching_) return Switch::Continue;
    static const std::set<std::string_view> rcdata{"title", "textarea"};
    static const std::set<std::string_view> rawtext{"style",   "xmp",      "iframe",
                                                    "noembed", "noframes", "noscript"};
    if (rcdata.contains(t.name)) return Switch::RcData;
    if (rawtext.contains(t.name)) return Switch::RawText;
    if (t.name == "script") return Switch::ScriptData;
    if (t.name == "plaintext") return Switch::PlainText;
    return Switch::Continue;
  }

  Switch process_token(const Token& t) override {
    switch (t.kind) {
      case TokenKind::Character:
        // Text may arrive in several tokens, depending on how the input was cut. Joining
        // neighbours makes "a" then "b" record the same as "ab", so results can be compared across
        // piece sizes.
        if (!tokens.empty() && tokens.back()[0] == "Character") {
          tokens.back()[1] = tokens.back()[1].get<std::string>() + t.data;
        } else {
          tokens.push_back(json::array({"Character", t.data}));
        }
        break;
      case TokenKind::StartTag:
      case TokenKind::EndTag:
        // A sink made for views must get its tags through `process_tag`, never as copies.
        EXPECT_FALSE(tags_as_views());
        return process_tag(view(t));
      case TokenKind::Comment:
        tokens.push_back(json::array({"Comment", t.data}));
        break;
      case TokenKind::Doctype:
        // A missing identifier becomes null, which stays distinct from an empty one. The last
        // element is the reverse of the token's flag: true when quirks are not forced.
        tokens.push_back(
            json::array({"Doctype", t.name, t.public_id ? json(*t.public_id) : json(nullptr),
                         t.system_id ? json(*t.system_id) : json(nullptr), !t.force_quirks}));
        break;
      case TokenKind::EndOfFile:
        // Counted rather than recorded, so that `tokenize` can check that it comes exactly once.
        ++ends;
        break;
    }
    return Switch::Continue;
  }

  // The check for an empty function comes first, since calling an empty `std::function` throws.
  bool keeps_attribute(std::string_view name) const override { return !keep || keep(name); }

  json tokens = json::array();
  int ends = 0;
  std::function<bool(std::string_view)> keep;  // every name when empty

 private:
  TagView view(const Token& t) {
    // The returned view's span points into `views_`, which is a member because it must outlive
    // this function; the next call overwrites it.
    views_.clear();
    for (const auto& a : t.attributes) views_.push_back({a.name, a.value});
    return {t.kind, t.name, views_, t.self_closing};
  }
  std::vector<AttributeView> views_;
  bool switching_;
};

// A `piece` of 0 feeds the input in one call. Otherwise it is a byte count and the last piece may
// be shorter: 10 bytes with `piece` 7 go in as 7 and 3. Cuts may fall inside a tag or a UTF-8
// character.
json tokenize(const std::string& input, bool switching, std::size_t piece, bool views = false,
              std::function<bool(std::string_view)> keep = {}) {
  Recorder recorder(switching, views);
  recorder.keep = std::move(keep);
  Tokenizer tokenizer(recorder);
  if (piece == 0) {
    tokenizer.feed(input);
  } else {
    for (std::size_t i = 0; i < input.size(); i += piece) tokenizer.feed(input.substr(i, piece));
  }
  tokenizer.finish();
  EXPECT_EQ(recorder.ends, 1);
  return recorder.tokens;
}

TEST(HtmlTokenizer, MatchesHtml5libOnTheCorpusInEveryChunking) {
  std::ifstream file(std::string(MARVEK_HTML5_VECTORS) + "/tokens.json");
  ASSERT_TRUE(file);
  std::stringstream ss;
  ss << file.rdbuf();
  const auto cases = json::parse(ss.str());
  // With an emptied vector file the loop below would pass without checking anything.
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    // Twelve runs per case: three ways of cutting, tags copied or in place, switching off and on.
    for (const std::size_t piece : {0u, 1u, 7u}) {
      for (const bool views : {false, true}) {
        EXPECT_EQ(tokenize(input, false, piece, views), c["plain"])
            << input << " in pieces of " << piece << (views ? ", tags in place" : "");
        EXPECT_EQ(tokenize(input, true, piece, views), c["switching"])
            << input << " in pieces of " << piece << (views ? ", tags in place" : "");
      }
    }
  }
}

TEST(HtmlTokenizer, TextStatesKeepMarkupAsTextOnlyWhenTheSinkSwitches) {
  const std::string input = "<title><b>t</b></title><script><p>x</p></script><style><i></style>";
  const auto switched = tokenize(input, true, 0);
  // Content read as text gives three tokens per element (start tag, characters, end tag), so the
  // contents sit at 1, 4 and 7.
  EXPECT_EQ(switched[1], json::array({"Character", "<b>t</b>"}));
  EXPECT_EQ(switched[4], json::array({"Character", "<p>x</p>"}));
  EXPECT_EQ(switched[7], json::array({"Character", "<i>"}));
  const auto plain = tokenize(input, false, 0);
  EXPECT_EQ(plain[1], json::array({"StartTag", "b", json::array(), false}));
}

// A whole tag in one piece takes a quicker road than one fed byte by byte; both must agree.
TEST(HtmlTokenizer, WholeTagsAndTagsInBytesGiveTheSameTokens) {
  // Inputs that hold a NUL are built with an explicit length; from the bare literal the string
  // would end at the NUL.
  const std::string inputs[] = {
      "<META Name=X CONTENT='a b' content=dup>",
      "<a b=\"x\"c=d e = 'f' g>t</a x=y/>",
      "<a b=x/><a/ b><a b= ><a =b><a b=>",
      "<a b=\"&amp;\" c='x&y' d=&lt;>",
      "<a b='caf\xc3\xa9' c=\"\xe2\x82\">",
      std::string("<a b='x\r\ny' c=\"\0\">\r\n<b\tc\fd\n>", 28),
      "<a\xc3\xa9 b\xc3\xa9=1><p \"q\"='1' <='2'>",
      "<title>x</title><script>a<b>c</script><a b='1",
      // Past sixteen bytes of one name or value, where runs are skipped a block at a time.
      "<LongElementNameX data-Attribute-Name-Y=\"a value longer than 16\xc3\xa9 bytes\" "
      "data-attribute-name-y='dropped' plain-name-over-sixteen=unquoted-value-over-16>",
      std::string("<abcdefghijklmnopq\x01r x_abcdefghijklmnop\x0b='aaaaaaaaaaaaaaaaaa\x01b' "
                  "y=\"aaaaaaaaaaaaaaaaaa\0\" z=aaaaaaaaaaaaaaaaaaaa&amp;>",
                  116),
  };
  for (const auto& input : inputs) {
    for (const bool switching : {false, true}) {
      // The byte-by-byte run is the reference; the whole input must match it with tags copied and
      // with tags in place.
      const json bytes = tokenize(input, switching, 1);
      EXPECT_EQ(tokenize(input, switching, 0), bytes) << input;
      EXPECT_EQ(tokenize(input, switching, 0, true), bytes) << input << ", tags in place";
    }
  }
}

TEST(HtmlTokenizer, ATagOfManyAttributesKeepsTheFirstOfEachName) {
  // Thirty names, each given twice (the second time upper-cased, with another value), with a
  // name repeated early and late around the point where the check changes its way.
  std::string input = "<p x=first";
  json expected = json::array({json::array({"x", "first"})});
  for (int i = 0; i < 30; ++i) {
    input += " n" + std::to_string(i) + "=v" + std::to_string(i);
    expected.push_back(json::array({"n" + std::to_string(i), "v" + std::to_string(i)}));
  }
  // `N0` is lower-cased to `n0` and so counts as a repeat. Of the 63 attributes written, 32
  // remain: `x`, the thirty `n` names and `y`.
  for (int i = 0; i < 30; ++i) input += " N" + std::to_string(i) + "=dropped";
  input += " x=last y>";
  expected.push_back(json::array({"y", ""}));
  const json tag = json::array({json::array({"StartTag", "p", expected, false})});
  EXPECT_EQ(tokenize(input, false, 0), tag);
  EXPECT_EQ(tokenize(input, false, 0, true), tag);
  EXPECT_EQ(tokenize(input, false, 1), tag);
  // The next tag's names start afresh.
  EXPECT_EQ(tokenize(input + "<q n0=again>", false, 1)[1],
            json::array({"StartTag", "q", json::array({json::array({"n0", "again"})}), false}));
}

// A sink that reads a few names gets the first of each of those and nothing else, whichever way
// the tag was read and however many attributes it carries.
TEST(HtmlTokenizer, ASinkThatKeepsSomeNamesGetsOnlyTheFirstOfEach) {
  const auto only_a = [](std::string_view name) { return name.starts_with('a'); };
  // Two names and thirty, because the tokenizer changes how it finds repeats once a tag has many.
  // With two, the kept attributes are `a0=x0` and `a1=x1`.
  for (const int count : {2, 30}) {
    std::string input = "<p";
    json expected = json::array();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      input += " b" + n + "=y" + n + " a" + n + "=x" + n;
      expected.push_back(json::array({"a" + n, "x" + n}));
    }
    // `A0` passes the filter in its lower-cased form but repeats `a0`, while `b0` is refused by
    // the filter itself.
    input += " A0=dropped b0=dropped>";
    const json tag = json::array({json::array({"StartTag", "p", expected, false})});
    for (const std::size_t piece : {0u, 1u}) {
      for (const bool views : {false, true}) {
        EXPECT_EQ(tokenize(input, false, piece, views, only_a), tag) << count << " " << piece;
      }
    }
  }
}

TEST(HtmlTokenizer, BrokenUtf8ReadsAsReplacementCharacters) {
  const auto tokens = tokenize("a\xff\xe2\x82<b\xc3>", false, 1);
  // `\xff` gives one U+FFFD and the unfinished pair `\xe2\x82` gives one more, not two. The `<`
  // that breaks the pair off is still read as markup.
  EXPECT_EQ(tokens[0], json::array({"Character", "a\xef\xbf\xbd\xef\xbf\xbd"}));
  EXPECT_EQ(tokens[1][1], "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace marvek::content::html
