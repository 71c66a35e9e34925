#include "content/markdown/parser.hpp"

#include <cmark.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "content/markdown/html.hpp"

namespace marvek::content::markdown {
namespace {

std::string cmark_html(const std::string& text) {
  std::unique_ptr<char, decltype(&std::free)> html(
      cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_UNSAFE), &std::free);
  return html.get();
}

struct SpecExample {
  int number;
  std::string section;
  std::string markdown;
  std::string html;
};

std::vector<SpecExample> spec_examples() {
  std::ifstream in(std::string(MARVEK_COMMONMARK_VECTORS) + "/spec.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const auto doc = nlohmann::json::parse(ss.str());
  std::vector<SpecExample> out;
  for (const auto& e : doc) {
    out.push_back({e["number"].get<int>(), e["section"].get<std::string>(),
                   e["markdown"].get<std::string>(), e["html"].get<std::string>()});
  }
  return out;
}

TEST(MarkdownParser, SpecExamplesRenderAsTheReference) {
  const auto examples = spec_examples();
  ASSERT_EQ(examples.size(), 652u);
  int failures = 0;
  for (const auto& ex : examples) {
    const std::string ours = render_html(ex.markdown, {});
    const std::string reference = cmark_html(ex.markdown);
    if (ours != reference) {
      ++failures;
      ADD_FAILURE() << "example " << ex.number << " (" << ex.section << ")\n--- input\n"
                    << ex.markdown << "--- ours\n"
                    << ours << "--- cmark\n"
                    << reference;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace marvek::content::markdown
