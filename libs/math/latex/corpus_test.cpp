// The corpus against the list the Typst engine produced (tools/vectors/math): every formula that
// converts must give the markup that compiled there, and every one that fails must fail with
// one of the converter's own texts.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "math/latex/entry.hpp"

namespace marvek::math::latex {
namespace {

// Returns the lines that are neither empty nor start with `#`, so a formula starting with `#`
// cannot be listed in these files. A file that does not open is reported as a test failure and
// gives an empty list.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The whole text must match, so a message that starts with "internal:" is refused and markup
// rejected by check_output fails the corpus. The numbers 400 and 4096 are written out here and
// must follow kMaxCells and kMaxInput.
bool is_converter_text(const std::string& text) {
  static const std::regex known(
      "unknown command \\\\.+|unknown environment .*|\\\\(end|right) without its opening|"
      "\\\\.+ is not a delimiter|\\\\begin\\{.*\\} (ended by \\\\end\\{.*\\}|is not ended)|"
      "more than 400 cells|longer than 4096 bytes|a backslash at the end|unexpected end|"
      "a misplaced \\^ or _|a double superscript or subscript|an unopened \\}|"
      "a group is not closed|an optional argument is not closed|\\\\left without \\\\right|"
      "\\\\right without \\\\left|an environment is not ended|\\\\end without \\\\begin|"
      "nested too deeply|too long|an argument is missing|a \\$ in text is not closed|"
      "a delimiter is missing");
  return std::regex_match(text, known);
}

TEST(CorpusTest, ConversionsAreTheOnesTheEngineCompiled) {
  const std::string dir = MARVEK_MATH_VECTORS;
  std::map<std::string, std::string> compiled;
  for (const std::string& line : read_lines(dir + "/compiled.txt")) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // The first tab ends the formula; later tabs belong to the markup. If a formula is listed
    // twice, the first markup is kept.
    compiled.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  EXPECT_TRUE(read_lines(dir + "/engine_rejected.txt").empty())
      << "the engine refused converted markup; see engine_rejected.txt";

  const std::vector<std::string> corpus = read_lines(dir + "/corpus.txt");
  // Guards against a missing or cut corpus file, with which the loop below would check little or
  // nothing.
  ASSERT_GE(corpus.size(), 700u);
  std::set<std::string> converted;
  for (const std::string& latex : corpus) {
    const auto result = to_typst(latex);
    if (!result) {
      EXPECT_TRUE(is_converter_text(result.error().message()))
          << latex << ": " << result.error().message();
      continue;
    }
    converted.insert(latex);
    const auto it = compiled.find(latex);
    ASSERT_NE(it, compiled.end()) << latex << " converts but was not compiled (npm run generate)";
    EXPECT_EQ(*result, it->second) << latex << " (npm run generate after changing the converter)";
    const typst::SyntaxNode root = typst::parse_math(*result);
    EXPECT_TRUE(check_output(root, nullptr)) << latex;
  }
  // The loop has found each converted formula in `compiled`, so equal sizes mean that `compiled`
  // has no entry left over for a formula that no longer converts or has left the corpus. The set
  // counts a repeated corpus line once, as the map does.
  EXPECT_EQ(converted.size(), compiled.size());
}

}  // namespace
}  // namespace marvek::math::latex
