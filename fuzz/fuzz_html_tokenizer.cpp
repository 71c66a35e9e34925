// Our HTML5 tokenizer on arbitrary bytes. The first byte picks the piece size and whether the
// sink switches into the text states. Fed in pieces, the tokens equal those of one whole feed;
// every name, attribute and text is UTF-8, attribute names are unique and lower case, and the
// end of input comes exactly once, last.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "content/html/tokenizer.hpp"

namespace {

using namespace marvek::content::html;

struct Recorder : TokenSink {
  explicit Recorder(bool s) : switching(s) {}
  Switch process_token(const Token& t) override {
    if (ended) std::abort();
    if (!marvek::is_valid_utf8(t.name) || !marvek::is_valid_utf8(t.data)) std::abort();
    std::set<std::string> names;
    for (const auto& a : t.attributes) {
      if (!names.insert(a.name).second) std::abort();
      if (!marvek::is_valid_utf8(a.name) || !marvek::is_valid_utf8(a.value)) std::abort();
      for (const char c : a.name) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
    }
    if (t.kind == TokenKind::EndOfFile) ended = true;
    // Characters may split differently between feeds; compare them joined.
    if (t.kind == TokenKind::Character && !log.empty() && log.back().starts_with("C")) {
      log.back() += t.data;
    } else {
      std::string entry = t.kind == TokenKind::Character ? "C" : "T";
      entry += std::to_string(static_cast<int>(t.kind)) + t.name + '\0' + t.data;
      for (const auto& a : t.attributes) entry += '\0' + a.name + '=' + a.value;
      if (t.self_closing) entry += "/";
      if (t.public_id) entry += "P" + *t.public_id;
      if (t.system_id) entry += "S" + *t.system_id;
      if (t.force_quirks) entry += "Q";
      log.push_back(entry);
    }
    if (switching && t.kind == TokenKind::StartTag) {
      if (t.name == "title") return Switch::RcData;
      if (t.name == "style") return Switch::RawText;
      if (t.name == "script") return Switch::ScriptData;
      if (t.name == "plaintext") return Switch::PlainText;
    }
    return Switch::Continue;
  }
  bool switching;
  bool ended = false;
  std::vector<std::string> log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = (data[0] & 0x3F) + 1;
  const bool switching = data[0] & 0x80;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Recorder whole(switching);
  Tokenizer a(whole);
  a.feed(text);
  a.finish();

  Recorder pieces(switching);
  Tokenizer b(pieces);
  for (std::size_t i = 0; i < text.size(); i += piece) b.feed(text.substr(i, piece));
  b.finish();

  if (!whole.ended || !pieces.ended || whole.log != pieces.log) std::abort();
  return 0;
}
