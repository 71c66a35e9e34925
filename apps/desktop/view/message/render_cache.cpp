#include "view/message/render_cache.hpp"

#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "document/glyph_runs.hpp"
#include "document/image.hpp"
#include "legacy-html/lib.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {
namespace {

namespace rec = ipc::records;

ui::Hsla link_colour(bool light) {
  return light ? ui::rgb(0x2F, 0x4B, 0xC2) : ui::rgb(0x6F, 0x8C, 0xFF);
}

std::vector<PreparedRun> span_runs(const std::vector<rec::Span>& spans, bool light) {
  std::vector<PreparedRun> runs;
  runs.reserve(spans.size());
  std::uint64_t cursor = 0;
  for (const rec::Span& span : spans) {
    // Runs of a block never overlap: a span starting inside the previous one is cut.
    const std::uint64_t start = std::max(span.start, cursor);
    if (span.end <= start) continue;
    PreparedRun run;
    run.start = start;
    run.end = span.end;
    if (span.style.color) {
      const auto& c = *span.style.color;
      run.color = ui::rgb(c[0], c[1], c[2]);
    }
    if (span.link) run.color = link_colour(light);
    if (span.style.bold) run.weight = 700;
    if (span.style.italic) run.italic = true;
    if (span.style.underline) run.underline = RunUnderline{};
    if (span.style.strike) run.strikethrough = RunStrikethrough{};
    runs.push_back(run);
    cursor = span.end;
  }
  return runs;
}

prepared::Text text_block(const rec::block::Text& block) {
  prepared::Text t;
  std::visit(
      [&](const auto& role) {
        using R = std::decay_t<decltype(role)>;
        if constexpr (std::is_same_v<R, rec::role::Heading>) {
          t.role = TextRole::Heading;
          t.depth = std::max<std::uint8_t>(role.depth, 1);
        } else if constexpr (std::is_same_v<R, rec::role::Item>) {
          t.role = TextRole::Item;
          t.depth = std::max<std::uint8_t>(role.depth, 1);
          t.label = role.marker;
        } else if constexpr (std::is_same_v<R, rec::role::Quote>) {
          t.role = TextRole::Quote;
        } else if constexpr (std::is_same_v<R, rec::role::Rule>) {
          t.role = TextRole::Rule;
        }
      },
      block.role);
  t.text = std::make_shared<const std::string>(block.text);
  auto light = span_runs(block.spans, true);
  auto dark = span_runs(block.spans, false);
  if (!light.empty()) {
    // A block without links looks the same in both themes: one array serves both.
    std::tie(t.light, t.dark) = document::share_glyph_runs(std::move(light), std::move(dark));
  }
  std::vector<TextLink> links;
  std::vector<ByteRange> code;
  std::vector<InlineFormula> formulas;
  for (const rec::Span& span : block.spans) {
    if (span.end <= span.start || span.end > block.text.size()) continue;
    if (span.link) links.push_back({{span.start, span.end}, *span.link});
    if (span.style.code) code.push_back({span.start, span.end});
    if (span.math) formulas.push_back({{span.start, span.end}, *span.math});
  }
  if (!links.empty()) t.links = std::make_shared<const std::vector<TextLink>>(std::move(links));
  if (!code.empty())
    t.code_ranges = std::make_shared<const std::vector<ByteRange>>(std::move(code));
  if (!formulas.empty())
    t.formulas = std::make_shared<const std::vector<InlineFormula>>(std::move(formulas));
  return t;
}

prepared::Code code_block(const rec::block::Code& block) {
  prepared::Code c;
  if (block.language) c.label = *block.language;
  std::string text;
  std::vector<PreparedRun> runs;
  for (const rec::CodeRun& r : block.runs) {
    PreparedRun run;
    run.start = text.size();
    text += r.text;
    run.end = text.size();
    const auto& f = r.foreground;
    run.color = ui::rgba(f[0], f[1], f[2], static_cast<float>(f[3]) / 255.0F);
    if (r.bold) run.weight = 700;
    if (r.italic) run.italic = true;
    if (run.end > run.start) runs.push_back(run);
  }
  c.code = std::make_shared<const std::string>(std::move(text));
  if (!runs.empty()) {
    c.light = std::make_shared<const std::vector<PreparedRun>>(std::move(runs));
    c.dark = c.light;
  }
  return c;
}

}  // namespace

std::shared_ptr<const PreparedDocument> layout_document(const rec::Document& document) {
  auto out = std::make_shared<PreparedDocument>();
  out->blocks.reserve(document.blocks.size());
  for (const rec::Block& block : document.blocks) {
    std::visit(
        [&](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, rec::block::Text>) {
            out->blocks.emplace_back(text_block(b));
          } else if constexpr (std::is_same_v<B, rec::block::Code>) {
            out->blocks.emplace_back(code_block(b));
          } else if constexpr (std::is_same_v<B, rec::block::Image>) {
            prepared::Image image;
            image.picture = document::decode_rgba_image(b.width, b.height, b.rgba);
            image.width = b.width;
            image.height = b.height;
            if (b.source) image.source = std::make_shared<const std::string>(*b.source);
            out->blocks.emplace_back(std::move(image));
          } else if constexpr (std::is_same_v<B, rec::block::Math>) {
            out->blocks.emplace_back(prepared::Math{b.source, b.tex});
          } else {
            out->blocks.emplace_back(prepared::Break{b.count});
          }
        },
        block);
  }
  return out;
}

rec::Document message_document(const client::timeline::MessageRow& row) {
  rec::Document document = rec::plain_text_document(message_facts(row).text);
  auto& text = std::get<rec::block::Text>(document.blocks.front());
  for (const legacy_html::ByteRange& link : legacy_html::find_links(text.text)) {
    rec::Span span;
    span.start = link.start;
    span.end = link.end;
    span.link = text.text.substr(link.start, link.end - link.start);
    text.spans.push_back(std::move(span));
  }
  return document;
}

void refresh_message_cache(state::Desktop& desktop,
                           const client::client::ConversationRecord& conversation,
                           std::int64_t now_ms) {
  auto& cache = desktop.messages.render_cache;
  // Rows get their ids in order, so the next row's entry is usually the next one of the cache:
  // checked first, which keeps a frame over a long conversation linear.
  auto next = cache.begin();
  for (const client::timeline::MessageRow& row : conversation.rows) {
    const auto it = next != cache.end() && next->first == row.local_id
                        ? next
                        : cache.try_emplace(next, row.local_id);
    next = std::next(it);
    MessageRenderEntry& entry = it->second;
    if (entry.laid_out && entry.revision == row.revision) continue;
    entry.document =
        row.document ? layout_document(*row.document) : layout_document(message_document(row));
    entry.time_label = format_timestamp_label(row.timestamp, now_ms);
    entry.revision = row.revision;
    entry.laid_out = true;
  }
}

}  // namespace marvek::desktop::view
