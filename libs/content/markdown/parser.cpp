#include "content/markdown/parser.hpp"

#include <vector>

#include "content/markdown/detail.hpp"

namespace marvek::content::markdown {

using detail::Block;
using detail::BlockKind;
using detail::InlineKind;
using detail::InlineNode;

// The block tree is built whole (link definitions may follow their use); events are then made
// one block at a time as the caller pulls them.
struct Parser::State {
  std::string_view text;
  ParserOptions options;
  detail::BlockTree tree;
  detail::InlineText inline_text;  // of the paragraph or heading being walked
  detail::InlinePass inline_pass;
  // Events of the current block, taken from `head` on; a vector kept across blocks, because a
  // deque of these large events allocates a chunk every few pushes.
  std::vector<Event> queue;
  std::size_t head = 0;
  int current = -1;  // the block to enter next, or -1 when climbing
  int climb = -1;    // the block whose end comes next while climbing
  bool started = false;
  bool done = false;

  const Block& block(int i) const { return tree.blocks[static_cast<std::size_t>(i)]; }

  static Tag tag_of(BlockKind kind) {
    switch (kind) {
      case BlockKind::BlockQuote:
        return Tag::BlockQuote;
      case BlockKind::List:
        return Tag::List;
      case BlockKind::Item:
        return Tag::Item;
      case BlockKind::Heading:
        return Tag::Heading;
      case BlockKind::CodeBlock:
        return Tag::CodeBlock;
      case BlockKind::HtmlBlock:
        return Tag::HtmlBlock;
      default:
        return Tag::Paragraph;
    }
  }

  // Queues the event of a block's start or end (or of a thematic break).
  Event& block_event(EventKind kind, int index) {
    const Block& b = block(index);
    Event& e = queue.emplace_back();
    e.kind = kind;
    e.tag = tag_of(b.kind);
    e.range = {b.start, std::max(b.start, std::min(b.end, text.size()))};
    if (kind == EventKind::Start) {
      e.level = b.level;
      e.setext = b.setext;
      e.code_kind = b.fenced ? CodeBlockKind::Fenced : CodeBlockKind::Indented;
      if (b.kind == BlockKind::CodeBlock && options.texts) e.text = tree.infos[b.info];
      e.ordered = b.ordered;
      e.start_number = b.start_number;
      e.marker = b.marker;
      if (b.kind == BlockKind::List) e.tight = b.tight;
      if (b.kind == BlockKind::Item && b.parent >= 0) e.tight = block(b.parent).tight;
    }
    return e;
  }

  static bool skipped(const Block& b) { return b.removed; }

  // Queues the events of one block that has no children to walk (or its start only).
  void enter(int index) {
    const Block& b = block(index);
    switch (b.kind) {
      case BlockKind::ThematicBreak:
        block_event(EventKind::Rule, index).tag = Tag::Paragraph;
        return;
      case BlockKind::Paragraph:
      case BlockKind::Heading:
        block_event(EventKind::Start, index);
        inlines(b);
        block_event(EventKind::End, index);
        return;
      case BlockKind::CodeBlock:
      case BlockKind::HtmlBlock:
        block_event(EventKind::Start, index);
        for (const auto& line : tree.lines_of(b)) {
          Event& e = queue.emplace_back();
          e.kind = b.kind == BlockKind::CodeBlock ? EventKind::Text : EventKind::Html;
          e.range = {line.start, line.end + line.ending};
          if (options.texts) {
            e.text.assign(line.virtual_spaces, ' ');
            detail::append_text(e.text, text.substr(line.start, line.end - line.start));
            e.text.push_back('\n');
          }
        }
        block_event(EventKind::End, index);
        return;
      default:
        block_event(EventKind::Start, index);
        return;
    }
  }

  void inlines(const Block& b) {
    detail::build_inline_text(text, tree.lines_of(b), inline_text);
    const auto& it = inline_text;
    auto& nodes = inline_pass.run(it.buffer, b.content_skip, tree.references, options);
    auto range_of = [&](const InlineNode& n) {
      const std::size_t s = it.source_start(n.start);
      return ByteRange{s, std::max(s, it.source_end(n.end))};
    };
    // Walk the node tree by its links: down to the first child, across, and up.
    int n = nodes[0].first_child;
    while (n >= 0) {
      InlineNode& node = nodes[static_cast<std::size_t>(n)];
      Event& e = queue.emplace_back();
      e.range = range_of(node);
      bool container = false;
      switch (node.kind) {
        case InlineKind::Text:
          e.kind = EventKind::Text;
          e.text = std::move(node.text);
          break;
        case InlineKind::Code:
          e.kind = EventKind::Code;
          e.text = std::move(node.text);
          break;
        case InlineKind::SoftBreak:
          e.kind = EventKind::SoftBreak;
          break;
        case InlineKind::HardBreak:
          e.kind = EventKind::HardBreak;
          break;
        case InlineKind::InlineHtml:
          e.kind = EventKind::InlineHtml;
          e.text = std::move(node.text);
          break;
        case InlineKind::InlineMath:
          e.kind = EventKind::InlineMath;
          e.text = std::move(node.text);
          break;
        case InlineKind::DisplayMath:
          e.kind = EventKind::DisplayMath;
          e.text = std::move(node.text);
          break;
        default:
          container = true;
          e.kind = EventKind::Start;
          e.tag = inline_tag(node.kind);
          e.link_kind = node.link_kind;
          if (!options.texts) {
            // No target at all.
          } else if (node.reference == nullptr) {
            e.destination = std::move(node.destination);
            e.title = std::move(node.title);
            e.has_title = node.has_title;
          } else if (options.reference_targets) {
            e.destination = node.reference->destination;
            e.title = node.reference->title;
            e.has_title = node.reference->has_title;
          }
          break;
      }
      // Resolved text is empty exactly when its range is, so this holds without texts too.
      if (e.kind == EventKind::Text && e.text.empty() && node.start >= node.end) {
        queue.pop_back();  // nothing to report (an emptied delimiter run)
      }
      if (container && node.first_child >= 0) {
        n = node.first_child;
        continue;
      }
      if (container) end_of(node, range_of(node));
      // Climb until a node with a next sibling.
      int cur = n;
      while (cur >= 0) {
        const InlineNode& c = nodes[static_cast<std::size_t>(cur)];
        if (c.next >= 0) {
          cur = c.next;
          break;
        }
        const int parent = c.parent;
        if (parent <= 0) {
          cur = -1;
          break;
        }
        const InlineNode& p = nodes[static_cast<std::size_t>(parent)];
        end_of(p, range_of(p));
        cur = parent;
      }
      n = cur;
    }
  }

  static Tag inline_tag(InlineKind kind) {
    switch (kind) {
      case InlineKind::Emphasis:
        return Tag::Emphasis;
      case InlineKind::Strong:
        return Tag::Strong;
      case InlineKind::Strikethrough:
        return Tag::Strikethrough;
      case InlineKind::Image:
        return Tag::Image;
      default:
        return Tag::Link;
    }
  }

  void end_of(const InlineNode& node, ByteRange range) {
    Event& e = queue.emplace_back();
    e.kind = EventKind::End;
    e.tag = inline_tag(node.kind);
    e.range = range;
    e.link_kind = node.link_kind;
  }

  static bool has_walkable_children(const Block& b) {
    return b.kind == BlockKind::BlockQuote || b.kind == BlockKind::List ||
           b.kind == BlockKind::Item;
  }

  // Queues the events up to the next block boundary; false at the end of the document.
  bool advance() {
    if (done) return false;
    if (!started) {
      started = true;
      current = block(0).first_child;
      climb = 0;
    }
    for (;;) {
      if (current >= 0) {
        const Block& b = block(current);
        if (skipped(b)) {
          current = b.next >= 0 ? b.next : -1;
          if (current < 0) climb = b.parent;
          continue;
        }
        enter(current);
        if (has_walkable_children(b)) {
          if (b.first_child >= 0) {
            current = b.first_child;
          } else {
            block_event(EventKind::End, current);
            step_after(current);
          }
        } else {
          step_after(current);
        }
        return true;
      }
      // Climbing: `climb` has no more children to walk.
      if (climb <= 0) {
        done = true;
        return false;
      }
      block_event(EventKind::End, climb);
      step_after(climb);
      return true;
    }
  }

  // The next queued event, or null at the end of the document.
  Event* pop() {
    while (head == queue.size()) {
      queue.clear();
      head = 0;
      if (!advance()) return nullptr;
    }
    return &queue[head++];
  }

  void step_after(int index) {
    const Block& b = block(index);
    if (b.next >= 0) {
      current = b.next;
    } else {
      current = -1;
      climb = b.parent;
    }
  }
};

Parser::Parser(std::string_view text, ParserOptions options) : state_(std::make_unique<State>()) {
  state_->text = text;
  state_->options = options;
  state_->tree = detail::parse_blocks(text);
}

Parser::~Parser() = default;

const Event* Parser::next() { return state_->pop(); }

bool Parser::next(Event& event) {
  Event* e = state_->pop();
  if (e == nullptr) return false;
  event = std::move(*e);
  return true;
}

}  // namespace marvek::content::markdown
