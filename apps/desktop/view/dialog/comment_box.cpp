#include "view/dialog/comment_box.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "profile_comment/comment_record.hpp"
#include "selection/link_registration.hpp"
#include "state/access.hpp"
#include "view/elements/rich_content.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;
namespace block = ipc::records::block;

const ThemedColor kCommentBackground{rgb(242, 243, 246), rgb(22, 26, 34)};
// The link colour of the conversation's documents.
const ThemedColor kLink{rgb(0x2F, 0x4B, 0xC2), rgb(0x6F, 0x8C, 0xFF)};

bool has_links(const ipc::records::Document& document) {
  return std::ranges::any_of(document.blocks, [](const ipc::records::Block& b) {
    const auto* t = std::get_if<block::Text>(&b);
    return t != nullptr &&
           std::ranges::any_of(t->spans, [](const auto& s) { return s.link.has_value(); });
  });
}

// A text block with links: its plain stretches and its links in order, each link a pressable
// element that opens only while the drawn token is current.
AnyElement linked_text(const block::Text& t, std::size_t index, std::size_t& links,
                       const std::optional<state::DocumentLinkTarget>& target,
                       const WeakEntity<state::Desktop>& weak) {
  std::vector<const ipc::records::Span*> spans;
  for (const auto& s : t.spans) {
    if (s.link && s.start < s.end && s.end <= t.text.size()) spans.push_back(&s);
  }
  std::ranges::sort(spans, {}, &ipc::records::Span::start);
  Div row = div(ElementId("comment-part", index)).flex().flex_row().flex_wrap().min_w(px(0));
  std::uint64_t at = 0;
  for (const ipc::records::Span* s : spans) {
    if (s->start < at) continue;  // overlapping links: the first one wins
    if (s->start > at) row = std::move(row).child(text(t.text.substr(at, s->start - at)));
    state::LinkData data{*s->link, target};
    row = std::move(row).child(
        div(ElementId("comment-link", links++))
            .cursor_pointer()
            .underline()
            .text_color(kLink)
            .child(text(t.text.substr(s->start, s->end - s->start)))
            .on_click([weak, data = std::move(data)](const ClickEvent&, Window& w, App& a) {
              state::update_desktop_entity(weak, data, w, a);
            }));
    at = s->end;
  }
  if (at < t.text.size()) row = std::move(row).child(text(t.text.substr(at)));
  return row;
}

}  // namespace

std::optional<AnyElement> comment_box(state::Desktop& d, std::size_t row, std::uint32_t session,
                                      App& app, const WeakEntity<state::Desktop>& weak) {
  const profile_comment::RenderedComment* shown =
      profile_comment::shown_comment(profile_comment::comment_record(app), d, row, session);
  if (shown == nullptr) return std::nullopt;
  std::shared_ptr<const ipc::records::Document> document = shown->document;
  const client::client::ServerEntry& entry = d.client.servers[row];
  std::optional<state::DocumentLinkTarget> target;
  if (has_links(*document)) {
    target = document_links::register_link_target(d, entry.id, entry.generation,
                                                  {document_links::kUserLink, session});
  }
  auto links = std::make_shared<std::size_t>(0);
  const view::PartBuilder build = [links, target, weak](const view::RichContentContext& context,
                                                        std::size_t index,
                                                        const ipc::records::Block& part) {
    if (const auto* t = std::get_if<block::Text>(&part);
        t != nullptr &&
        std::ranges::any_of(t->spans, [](const auto& s) { return s.link.has_value(); })) {
      return linked_text(*t, index, *links, target, weak);
    }
    return view::document_part_element(context, index, part);
  };
  std::vector<AnyElement> parts;
  view::rich_content_element(parts, d, weak, document->blocks, app, build, document);
  Div box = div("info-comment")
                .flex()
                .flex_col()
                .gap(rem(0.5f))
                .padding(rem(0.75f))
                .rounded(px(8))
                .bg(kCommentBackground);
  for (AnyElement& part : parts) box = std::move(box).child(std::move(part));
  AnyElement element = std::move(box);
  return element;
}

}  // namespace marvek::desktop::dialogs
