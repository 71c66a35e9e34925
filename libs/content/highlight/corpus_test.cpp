/*
 * Runs the built-in grammars and patterns over generated text in three ways. The first test folds
 * each grammar's coloured runs into a digest and compares it with a stored one; the other two
 * check shortcuts, byte filters and keyword lookup, against the regex engine's own answer. The
 * first two take their text from `corpus`, so changing a snippet, a piece or the order of random
 * draws changes the digests too, while the third builds its lines from the keyword lists
 * themselves. Each test also counts what it checked, so that it cannot pass by checking next to
 * nothing.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "content/highlight/builtin.hpp"
#include "content/highlight/engine.hpp"
#include "content/highlight/regex.hpp"

// The built-in grammars over a fixed corpus, pinned by digests of their runs: a change of the
// engine's search strategy must leave every run as it was.

namespace marvek::content::highlight {
namespace {

// Snippets of the grammars' languages, with nested and multi-line constructs.
const char* const kSnippets[] = {
    "import os\n\n@dataclass\nclass Entry(Base):\n    \"\"\"One entry,\n    two lines.\"\"\"\n"
    "    def __init__(self, path: str, size: int = 0) -> None:\n        self.path = path  # kept\n"
    "        return f\"{self.path}: {self.size!r} bytes\" + 'ok' * 2 + str(0x1F) + rb'\\d'\n"
    "x = 1.5e-3 if y else None; async def g(): await h()\n",
    "#include <stdio.h>\n#define MAX(a, b) ((a) > (b) ? (a) : (b))\n/* block\n   comment */\n"
    "int main(int argc, char** argv) {\n  printf(\"%d\\n\", argc); // line\n  return 0x1Fu;\n}\n",
    "template <typename T> struct S : std::vector<T> { auto f() -> int { return R\"x(raw\n)\" "
    "y\")x\"; } };\n",
    "const re = /a[b/]c\\/d/gi; let s = `tpl ${a + `in ${b}`} end`;\nfunction f(x) { return x ?? "
    "'q'; }\n",
    "fn main() -> Result<(), Box<dyn Error>> {\n    let r = r#\"raw \"quoted\" \"#; /* nested /* "
    "inner */ outer */\n"
    "    println!(\"{}\", 'c'); 1_000u64 }\n",
    "package main\nimport \"fmt\"\nfunc main() { s := `raw\nline`; fmt.Println(s, 'x', 0o17) }\n",
    "#!/bin/sh\nfor f in *.txt; do echo \"$f ${f%.txt} $(date)\"; done\ncat <<EOF\nhere $x\nEOF\n",
    "{\"a\": [1, 2.5, true, null, \"s\\u00e9\"], \"b\": {\"c\": \"d\"}}\n",
    "<!DOCTYPE html>\n<html><head><style>p { color: red; }</style>\n<script>var x = "
    "'<b>';</script>\n"
    "<!-- comment\n --></head><body class=\"a\">&amp; text</body></html>\n",
    "<?xml version=\"1.0\"?>\n<a xmlns:x=\"u\"><![CDATA[ <raw> ]]><x:b c='d'/></a>\n",
    "SELECT a, COUNT(*) FROM t WHERE b = 'x''y' -- note\nAND c IN (1, 2) /* c */ ORDER BY 1;\n",
    "# Title\n\nSome *emph* and **strong** `code` [link](http://x.y)\n\n```\nfenced\n```\n> "
    "quote\n",
    "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-old\n+new\n context\n",
    "key: value\nlist:\n  - \"quoted\"\n  - 'single' # comment\nanchor: &a { b: 1 }\n",
    "public class A { @Override public String toString() { return \"A\" + 'c'; } }\n",
    "local t = { [[long\nstring]], --[[ block\ncomment ]] x = 1 }\n",
    "my $x = qq{a {nested} b}; $y =~ s/a/b/g; print <<\"END\";\ntext\nEND\n",
    "\\documentclass{article}\n\\begin{document}\n$x^2$ % comment\n\\end{document}\n",
    "def f\n  puts \"#{x} and #{\"inner\"}\" unless y # c\nend\n",
    "unterminated \"string\n/* never closed\n'''triple\n",
    "é中文𝔘 ünïcödé \"ß\" // ∑\n",
};

// Pieces the random mixes are made of: openers and closers of many languages, words, numbers,
// escapes and non-ASCII text.
const char* const kPieces[] = {"\"",      "'",     "\"\"\"",  "'''",    "`",      "#",
                               "//",      "/*",    "*/",      "<!--",   "-->",    "<a href=\"x\">",
                               "</a>",    "{",     "}",       "(",      ")",      "[",
                               "]",       "\\",    "\n",      " ",      "  ",     "\t",
                               "def",     "class", "if",      "else",   "return", "fn",
                               "let",     "0x1F",  "3.14e-2", "42",     "@deco",  "$var",
                               "${x}",    "%s",    "é",       "中文",   "𝔘",      "--",
                               ";",       ":",     "=",       "==",     "=>",     "->",
                               "f\"",     "r'",    "b\"",     "<<EOF",  "EOF",    "\\n",
                               "&amp;",   "<?php", "?>",      "<%",     "%>",     "{{",
                               "}}",      "*",     "**",      "_",      "~~",     ">",
                               "-",       "+",     "|",       "!",      "?",      "true",
                               "None",    "NULL",  "self",    "import", "from",   "x",
                               "foo_bar", "Abc",   "[[",      "]]",     "q{",     "<![CDATA[",
                               "]]>",     "```",   "@@",      "\r",     ".",      ",",
                               "0",       "1_000"};

// FNV-1a, continued from `h`: each byte is xored in, then the value is multiplied, wrapping at 64
// bits. Since the state is passed in and returned, mixing "a" and then "b" equals mixing "ab", so
// callers have to add their own separators.
std::uint64_t mix(std::uint64_t h, std::string_view bytes) {
  for (const char c : bytes) {
    // Without the cast a UTF-8 byte above 0x7F would be sign-extended where char is signed, and
    // the digest would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Highlights `code` line by line as the renderer does and folds its runs into `h`.
std::uint64_t digest(const Grammar& g, std::uint32_t root, std::string_view code, std::uint64_t h) {
  // One highlighter for the whole text, so a comment or string opened on one line is still open on
  // the next; each text starts afresh.
  Highlighter lines(g, root);
  std::vector<CodeRun> runs;
  std::size_t from = 0;
  while (from < code.size()) {
    const auto nl = code.find('\n', from);
    // The newline belongs to its line: "a\nb" is passed as "a\n" and then "b".
    const std::size_t to = nl == std::string_view::npos ? code.size() : nl + 1;
    const auto done = lines.line(code.substr(from, to - from), runs);
    // A failing line does not end the digest: its error is mixed in and the next line is tried, so
    // a change in the errors shows as well.
    if (!done) h = mix(h, "error: " + done.error());
    from = to;
  }
  for (const CodeRun& r : runs) {
    h = mix(h, r.text);
    // 0xFF cannot occur in UTF-8, so it marks where a run's text ends: the runs "ab" and "c" are
    // mixed differently from "a" and "bc" of the same style.
    const char style[] = {'\xFF',
                          static_cast<char>(r.foreground[0]),
                          static_cast<char>(r.foreground[1]),
                          static_cast<char>(r.foreground[2]),
                          static_cast<char>(r.foreground[3]),
                          r.bold ? 'b' : '-',
                          r.italic ? 'i' : '-'};
    // The size is given because the array has no terminator and a colour byte may be zero.
    h = mix(h, std::string_view(style, sizeof style));
  }
  return h;
}

std::vector<std::string> corpus() {
  std::vector<std::string> texts(std::begin(kSnippets), std::end(kSnippets));
  // Raw generator output only: distributions differ between standard libraries.
  std::mt19937 random(95);
  constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  for (int i = 0; i < 64; ++i) {
    std::string text;
    // From 20 to 179 pieces. This draw and the one for each piece share a generator, so an extra
    // draw anywhere shifts all the mixes after it.
    const std::size_t n = 20 + random() % 160;
    for (std::size_t k = 0; k < n; ++k) text += kPieces[random() % kPieceCount];
    texts.push_back(std::move(text));
  }
  // The snippets run into each other, so one language's constructs meet another's.
  std::string all;
  for (const char* s : kSnippets) all += s;
  texts.push_back(std::move(all));
  return texts;
}

// One grammar's name and the digest of its runs over the whole corpus.
struct Golden {
  const char* syntax;
  std::uint64_t digest;
};

const Golden kGolden[] = {
#include "content/highlight/corpus_golden.inc"
};

TEST(HighlightCorpus, EveryGrammarGivesItsPinnedRuns) {
  const Theme theme = read_theme(builtin_theme_collection(), kThemeName).value();
  const Grammar g = Grammar::build(read_syntax_dump(builtin_syntax_dump()).value(), theme).value();
  const std::vector<std::string> texts = corpus();
  std::size_t checked = 0;
  for (const Syntax& s : g.set().syntaxes) {
    // A syntax with no root has no context to start from, so it is neither digested nor counted.
    if (s.root == kNone) continue;
    // Restarted for each syntax, so a change in one digest does not carry into the next; within a
    // syntax the value runs through the texts in order.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::string& t : texts) h = digest(g, s.root, t, h);
    // With the variable set the test prints rows in the form of the golden table and compares
    // nothing.
    if (std::getenv("MARVEK_PRINT_GOLDEN")) {
      std::printf("    {\"%s\", 0x%016llxULL},\n", s.name.c_str(),
                  static_cast<unsigned long long>(h));
      continue;
    }
    const auto it = std::find_if(std::begin(kGolden), std::end(kGolden),
                                 [&](const Golden& x) { return s.name == x.syntax; });
    ASSERT_NE(it, std::end(kGolden)) << s.name;
    EXPECT_EQ(h, it->digest) << s.name;
    ++checked;
  }
  if (!std::getenv("MARVEK_PRINT_GOLDEN")) {
    // Each syntax checked has found its row by now, so an unequal count points to rows whose
    // syntax is gone or has lost its root.
    EXPECT_EQ(checked, std::size(kGolden));
  }
}

// The skip the highlighter makes on a pattern's first and required bytes agrees with the engine:
// wherever they rule a match out, every built-in pattern finds nothing.
TEST(HighlightCorpus, ByteFiltersNeverHideAMatch) {
  const SyntaxSet set = read_syntax_dump(builtin_syntax_dump()).value();
  std::vector<std::string> lines;
  for (const std::string& t : corpus()) {
    for (std::size_t from = 0; from < t.size();) {
      const auto nl = t.find('\n', from);
      const std::size_t to = nl == std::string::npos ? t.size() : nl;
      lines.push_back(t.substr(from, to - from));
      from = to + 1;
    }
  }
  // Characters whose classes or cases reach outside ASCII: digits, letters, the Kelvin sign.
  lines.insert(lines.end(),
               {"x = \u0663\u0664 + \uFF11\uFF12.\uFF15e\uFF13 # \u212A \u017F \u0130 \u00DF",
                "\u0663.5 \uFF10x1F \u212Aelvin \u017Felf \u00C9l\u00E8ve"});
  Matcher matcher;
  std::size_t filtered = 0;
  std::size_t skipped = 0;
  std::size_t tried_alone = 0;
  for (const std::string& pattern : set.patterns) {
    auto regex = Regex::compile(pattern);
    if (!regex) continue;  // made from a start match
    const ByteSet* first = regex->first_bytes();
    const ByteSet* required = regex->required_bytes();
    if (first || required) ++filtered;
    for (const std::string& line : lines) {
      ByteSet left;
      // Walks back from the line's end, so `left` gains one byte a step and holds the bytes from
      // `from` on. For "ab" it is empty at 2, {b} at 1 and {a, b} at 0.
      for (std::size_t from = line.size() + 1; from-- > 0;) {
        if (from < line.size()) left.add(static_cast<unsigned char>(line[from]));
        // The byte is already in `left`; only the search is skipped, since searches start at
        // character boundaries. At the line's end this reads the string's terminating zero.
        if ((line[from] & 0xC0) == 0x80) continue;  // inside a character
        // A null set means the pattern has no such filter, which rules nothing out. Either set
        // alone is enough for a skip: a match must start with a byte of `first` and contain one of
        // `required`.
        const bool no_first = first && !left.meets(*first);
        const bool no_required = required && !left.meets(*required);
        if (!no_first && !no_required) continue;
        ++skipped;
        const auto found = matcher.search(*regex, line, from);
        ASSERT_TRUE(found.has_value()) << pattern;
        EXPECT_NE(*found, Matcher::Outcome::Found)
            << pattern << " on \"" << line << "\" from " << from;
      }
      // A pattern tried at one place alone matches there exactly as a search reaching it would.
      if (!regex->skips_ahead() || pattern.find("\\K") != std::string::npos) continue;
      // Patterns with \K are passed over above, because \K moves the reported start, and the
      // comparison below needs that start to equal `at`.
      for (std::size_t at = 0; at < line.size(); ++at) {
        const auto b = static_cast<unsigned char>(line[at]);
        if ((b & 0xC0) == 0x80 || !first->has(b)) continue;
        const auto anchored = matcher.match_at(*regex, line, at);
        ASSERT_TRUE(anchored.has_value()) << pattern;
        const bool here = *anchored == Matcher::Outcome::Found;
        // Saved now, because the search below reuses the matcher and overwrites its groups.
        const std::size_t end = here ? matcher.end(0) : 0;
        const auto searched = matcher.search(*regex, line, at);
        ASSERT_TRUE(searched.has_value()) << pattern;
        // A search may also find a match further on; only one that starts at `at` counts.
        const bool there = *searched == Matcher::Outcome::Found && matcher.start(0) == at;
        ASSERT_EQ(here, there) << pattern << " on \"" << line << "\" at " << at;
        if (here) {
          EXPECT_EQ(end, matcher.end(0)) << pattern << " on \"" << line << "\" at " << at;
        }
        ++tried_alone;
      }
    }
  }
  // Most patterns carry a filter, and the corpus exercises them.
  EXPECT_GT(filtered, set.patterns.size() / 2);
  // These floors keep the test from passing on filters that hardly ever apply.
  EXPECT_GT(skipped, 100'000u);
  EXPECT_GT(tried_alone, 10'000u);
}

// Keyword lists are looked up instead of searched on ASCII lines: the lookup gives the engine's
// match from every place, on lines made of each list's words, their neighbours and cases.
TEST(HighlightCorpus, WordListsFindWhatTheEngineFinds) {
  const SyntaxSet set = read_syntax_dump(builtin_syntax_dump()).value();
  std::mt19937 random(3);
  const char* const kGlue[] = {" ", ".", "_", "x", "(", "", "1", "-", "\t", "::", "#", " ."};
  Matcher matcher;
  std::size_t lists = 0;
  std::size_t found = 0;
  for (const std::string& pattern : set.patterns) {
    auto regex = Regex::compile(pattern);
    if (!regex || !regex->word_list()) continue;
    ++lists;
    const std::size_t open = pattern.find("(?:");
    const std::size_t close = pattern.rfind(")(?<=");
    ASSERT_NE(open, std::string::npos);
    std::vector<std::string> words;
    // Cuts the alternation into words. For "(?:if|or)(?<=" `at` starts at 3 and the bar at 5 gives
    // "if"; from 6 no bar is left, so `close`, 8, bounds "or", `at` becomes 9 and the loop ends.
    for (std::size_t at = open + 3; at < close;) {
      const std::size_t bar = std::min(pattern.find('|', at), close);
      words.push_back(pattern.substr(at, bar - at));
      at = bar + 1;
    }
    std::vector<std::string> lines;
    for (int n = 0; n < 12; ++n) {
      std::string line;
      for (int k = 0; k < 10; ++k) {
        std::string w = words[random() % words.size()];
        // One draw in five each for a capital first letter, a lost last letter and a second word
        // joined on; the other two leave the word as it is.
        switch (random() % 5) {
          case 0:
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            break;
          case 1:
            w = w.substr(0, w.size() - 1);
            break;
          case 2:
            w += words[random() % words.size()];
            break;
          default:
            break;
        }
        line += w;
        // Some glue ends a word, while "_", "x", "1" or nothing runs on into the next one and
        // gives near misses.
        line += kGlue[random() % std::size(kGlue)];
      }
      lines.push_back(std::move(line));
    }
    std::vector<WordList::Run> runs;
    for (const std::string& line : lines) {
      WordList::runs_of(line, runs);
      for (std::size_t from = 0; from <= line.size(); ++from) {
        const auto [s, e] = regex->word_list()->find(line, runs, from);
        const auto engine = matcher.search(*regex, line, from);
        ASSERT_TRUE(engine.has_value());
        // Limit is neither a match nor a miss, so comparing it with the lookup would mean nothing.
        ASSERT_NE(*engine, Matcher::Outcome::Limit);
        const bool hit = *engine == Matcher::Outcome::Found;
        // The two must agree on a miss as well as on a hit; the bounds are compared for hits only.
        ASSERT_EQ(s != WordList::kNotFound, hit)
            << pattern << " on \"" << line << "\" from " << from;
        if (!hit) continue;
        ++found;
        EXPECT_EQ(s, matcher.start(0)) << pattern << " on \"" << line << "\" from " << from;
        EXPECT_EQ(e, matcher.end(0)) << pattern << " on \"" << line << "\" from " << from;
      }
    }
  }
  // The grammars' keyword lists, caseless ones among them, are found.
  EXPECT_GT(lists, 100u);
  EXPECT_GT(found, 10'000u);
}

}  // namespace
}  // namespace marvek::content::highlight
