/*
 * Draws the quick switcher as a backdrop with a panel of query field, result rows and key hints,
 * and passes its input on to the finder handlers. render_finder is the entry: it makes or drops
 * the global FinderSurface by the layer flag, refreshes query and rows, then builds the elements.
 * Callbacks hold a weak Desktop and fetch the surface again when they run, so they work on the
 * record of that moment. Labels go through highlighted_label, which splits text into matched and
 * plain stretches for MatchLabelElement. That element must be measured before it cuts, cut before
 * it orders, and ordered before it paints.
 */
#include "view/finder/finder_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "actions/input_actions.hpp"
#include "base/unicode.hpp"
#include "ui/bidi.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "ui/measure.hpp"
#include "view/elements/avatar.hpp"
#include "view/elements/panel.hpp"
#include "view/helpers.hpp"
#include "view/layers/layers.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::finder {
namespace {

using namespace ui;
namespace cf = client::finder;

// The first value of each pair suits a light appearance, the second a dark one: kStrong goes from
// near black to near white. The rows, the panel and the matched text share these.
const ThemedColor kPanel{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kPanelBorder{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kField{rgb(240, 242, 245), rgb(35, 41, 53)};
const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kFaint{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kRowHover{rgb(230, 233, 238), rgb(35, 42, 54)};
const ThemedColor kRowSelected{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kFooterRule{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kScrim{rgba(15, 23, 42, 102.0f / 255.0f), rgba(0, 0, 0, 170.0f / 255.0f)};

// The rows and the results box both use this height: the box is a whole number of rows high, so a
// row of another height would leave the last one partly hidden or a gap below it.
constexpr float kRowHeight = 48;
constexpr std::size_t kVisibleRows = 8;

// The word spoken for a row in row_label. A kind that is neither person nor direct conversation
// reads as "channel".
std::string_view kind_name(std::uint32_t kind) {
  if (kind == cf::kPersonItem) return "person";
  if (kind == cf::kDirectItem) return "direct conversation";
  return "channel";
}

// What a row shows, taken from the Desktop while the overlay renders: the rows are built later,
// during layout, when the Desktop is not at hand.
struct RowView {
  // A copy, not a reference into the record's rows: those are replaced on each change of the
  // query, while a list already built may still hold this view.
  cf::FinderItem item;
  std::string server_name;
  std::shared_ptr<const Image> server_picture;
  std::shared_ptr<const Image> person_picture;
  bool talking = false;
};

// A linear search by id. The pointer goes into the Desktop's own server list, so use it before
// that list can change; null means that no saved server has this id.
const client::client::ServerEntry* saved_server(const state::Desktop& d, std::string_view key) {
  for (const auto& e : d.client.servers) {
    if (e.id == key) return &e;
  }
  return nullptr;
}

// Gathers all that a row needs from the Desktop in one go. The pictures are shared, so they stay
// alive with the row even if the Desktop lets go of them.
RowView row_view(const state::Desktop& d, const cf::FinderItem& item) {
  RowView v{item, {}, nullptr, nullptr, false};
  const client::client::ServerEntry* entry = saved_server(d, item.server_id);
  // With no such server the row still shows its title and detail, with an empty server name and no
  // pictures.
  if (entry == nullptr) return v;
  v.server_name = entry->name;
  if (const auto extras = d.server_extras.find(item.server_id); extras != d.server_extras.end())
    v.server_picture = extras->second.icon;
  if (item.item_kind == cf::kPersonItem) {
    // For a person the item id carries the session, and the server's users and marked sessions are
    // looked up by its 32-bit form.
    const auto session = static_cast<std::uint32_t>(item.item_id);
    if (const auto user = entry->users.find(session); user != entry->users.end())
      v.person_picture = view::find_server_member(d.server_extras, item.server_id, user->second);
    v.talking = entry->marked_sessions.contains(session);
  }
  return v;
}

// The server's picture, or a tile with its initials on a colour derived from its name, so a server
// without a picture still has a recognisable mark. The name follows in at most 160 px together
// with the tile.
AnyElement server_box(const RowView& v) {
  Div box = div().max_w(px(160)).flex().flex_row().items_center().gap(px(6)).text_size(rem(0.75f));
  if (v.server_picture) {
    box.child(div().size(px(16)).rounded(px(4)).overflow_hidden().flex_shrink_0().child(
        img(v.server_picture).size_full()));
  } else {
    box.child(div()
                  .size(px(16))
                  .rounded(px(4))
                  .flex_shrink_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .bg(hsla(view::avatar_hue(v.server_name), 0.45f, 0.42f, 1))
                  .text_size(px(8))
                  .font_weight(700)
                  .text_color(rgb(255, 255, 255))
                  .child(view::avatar_initials(v.server_name)));
  }
  // Without the zero minimum width a flex child would not shrink below its text, and a long name
  // would overflow instead of being truncated.
  box.child(div().min_w(px(0)).truncate().child(v.server_name));
  return box;
}

// The common path of nearly all callbacks here: it runs `f` on the Desktop with the current finder
// record and then asks for a redraw, whether or not `f` changed anything. The record is passed as
// an optional, which is empty once the finder has closed, so `f` must allow for that.
template <class F>
void update_desktop(const WeakEntity<state::Desktop>& weak, App& app, F&& f) {
  (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
    // Fetched here rather than captured by the callback, because opening and closing assign a
    // whole new surface.
    f(d, finder_surface(cx.app()).finder, cx);
    cx.notify();
  });
}

// Builds one row from its prepared view. The click callbacks carry just the row's position, which
// the handlers get together with the current record, so `index` must be the position in the
// record's rows.
AnyElement render_row(std::size_t index, const RowView& v, bool selected,
                      const WeakEntity<state::Desktop>& weak) {
  const cf::FinderItem& item = v.item;
  AnyElement leading;
  if (item.item_kind == cf::kPersonItem) {
    leading =
        view::avatar_element(item.title, v.talking, "finder-avatar", index, v.person_picture, 24);
  } else {
    leading =
        icon(item.item_kind == cf::kChannelItem ? "hash" : "message").size(px(18)).tint(kFaint);
  }
  // The title does not shrink but stops at 70 percent of the width; the detail takes what is left
  // and is truncated first. Both sit on one baseline although their sizes differ.
  Div text = div()
                 .flex_1()
                 .min_w(px(0))
                 .flex()
                 .flex_row()
                 .items_baseline()
                 .gap(rem(0.5f))
                 .child(div()
                            .flex_shrink_0()
                            .max_w(percent(70))
                            .truncate()
                            .text_color(selected ? kStrong : kMuted)
                            .child(highlighted_label(item.title, item.highlights)))
                 .child(div()
                            .min_w(px(0))
                            .truncate()
                            .text_size(rem(0.875f))
                            .text_color(kFaint)
                            .child(item.detail));
  Div row =
      div(ElementId("finder-item", index))
          .w_full()
          .h(px(kRowHeight))
          .padding_x(rem(0.75f))
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.75f))
          .rounded(px(8))
          .cursor_pointer()
          .group("finder-item")
          .when(selected, [](Div& r) { std::move(r).bg(kRowSelected); })
          .hover([](StyleRefiner& s) { s.bg(kRowHover); })
          .role(Role::ListItem)
          .aria_label(row_label(item, v.server_name))
          .on_click([weak, index](const ClickEvent& e, Window&, App& app) {
            // The click event goes along to the handler, which alone decides what a click on the
            // row does.
            update_desktop(weak, app, [&](state::Desktop& d, auto& finder, auto& cx) {
              handlers::finder_row_click(d, finder, index, e, cx);
            });
          })
          .child(div().w(px(24)).flex_shrink_0().flex().justify_center().child(std::move(leading)))
          .child(std::move(text));
  if (item.unread > 0) {
    // The badge stops at 999 to keep its width small: 1500 unread messages show as 999, while the
    // accessible name from row_label still gives 1500.
    row.child(div()
                  .flex_shrink_0()
                  .padding_x(px(6))
                  .rounded_full()
                  .bg(kAccent)
                  .text_size(rem(0.75f))
                  .font_weight(700)
                  .text_color(rgb(255, 255, 255))
                  .child(std::to_string(std::min<std::uint64_t>(item.unread, 999))));
  }
  if (item.item_kind == cf::kChannelItem) {
    // The button is made transparent rather than left out when the row is neither selected nor
    // hovered. It keeps its 28 px that way, and the text beside it does not shift as the selection
    // moves.
    row.child(div(ElementId("finder-join", index))
                  .size(px(28))
                  .flex_shrink_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .rounded(px(6))
                  .opacity(selected ? 1.0f : 0.0f)
                  .group_hover("finder-item", [](StyleRefiner& s) { s.opacity(1.0f); })
                  .hover([](StyleRefiner& s) { s.bg(kPanelBorder); })
                  .role(Role::Button)
                  .aria_label("Join voice")
                  .tooltip([](Window& w, App& a) { return tooltips::join_voice_tooltip(w, a); })
                  .on_click([weak, index](const ClickEvent&, Window& w, App& app) {
                    // The button lies inside the row: without this the click would go on to the
                    // row's own handler and act on the item as well.
                    w.stop_propagation();
                    update_desktop(weak, app, [&](state::Desktop& d, auto& finder, auto& cx) {
                      handlers::finder_join_click(d, finder, index, cx);
                    });
                  })
                  .child(icon("volume").size(px(16)).tint(kMuted)));
  }
  row.child(server_box(v));
  return row;
}

// Sets up a newly opened finder: a blank record, a new query field and the two subscriptions to
// it. The subscriptions are kept in the surface, so they end when the surface is reset.
void open_surface(FinderSurface& s, App& app, const WeakEntity<state::Desktop>& weak) {
  // Clears whatever an earlier opening left behind, its field and subscriptions included, before
  // new ones are added to the list below.
  s = FinderSurface{};
  s.finder.emplace();
  s.query = app.new_entity<kit::TextField>([](Context<kit::TextField>& fcx) {
    kit::TextFieldOptions options;
    options.id = "finder-query";
    options.placeholder = "Where to? A channel, person or conversation";
    options.label = "Find a channel or person";
    options.framed = false;  // the query row is its frame
    return kit::TextField(fcx, std::move(options));
  });
  // The query as typed reaches the record before the handler reads it.
  const auto take_query = [](FinderSurface& surface, const Entity<kit::TextField>& field, App& a) {
    // An event can arrive when the record is already gone, so it is checked first.
    if (surface.finder) surface.finder->query = field.read(a).text();
  };
  s.subscriptions.push_back(app.subscribe<InputChanged>(
      s.query, [weak, take_query](Entity<kit::TextField> field, const InputChanged& e, App& a) {
        update_desktop(weak, a, [&](state::Desktop& d, auto& finder, auto& cx) {
          // The surface is looked up anew: the reference `s` belongs to the call that opened the
          // finder and must not be kept in a callback that outlives it.
          take_query(finder_surface(cx.app()), field, cx.app());
          // The handler gets the record itself and may empty it, hence the second look at `finder`
          // before its rows are replaced.
          handlers::on_query_input(d, finder, e, cx);
          // The rows of the new query at once, so that an Enter before the next frame opens
          // one of them.
          if (finder) finder->rows = cf::find(d.client, d.finder_recent, finder->query);
        });
      }));
  s.subscriptions.push_back(app.subscribe<InputSubmitted>(
      s.query, [weak, take_query](Entity<kit::TextField> field, const InputSubmitted& e, App& a) {
        // Unlike a change of the text, a submit does not search again here: the rows found at the
        // last change or frame are the ones the handler sees.
        update_desktop(weak, a, [&](state::Desktop& d, auto& finder, auto& cx) {
          take_query(finder_surface(cx.app()), field, cx.app());
          handlers::on_query_input(d, finder, e, cx);
        });
      }));
}

// A stretch of a label: its bytes and whether the query matched them.
struct LabelPiece {
  // Byte offsets into the label, with `end` just past the last byte. The pieces of a label follow
  // each other without gaps, which the cutting and ordering below rely on.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool match = false;
};

// A label as one line of text with its matched stretches bold, strong and underlined. It is
// measured and cut with one "…" as a whole, its stretches end on character clusters, and they
// are drawn where the line's own shaping places them, so a right-to-left name keeps its order.
// In a name that changes direction a stretch is cut where it does: its parts lie apart on the
// line, and each is drawn alone.
class MatchLabelElement final : public Element {
 public:
  // Takes pieces in ascending order. For a label that runs left to right throughout they stay as
  // they are; otherwise they are split so that each part has one direction.
  MatchLabelElement(std::string_view text, std::vector<LabelPiece> pieces)
      : text_(text), leftwards_(may_run_leftwards(text)) {
    if (!leftwards_) {
      pieces_ = std::move(pieces);
      return;
    }
    // The pieces of one direction of the whole line, wherever the stretches begin and end.
    directions_ = direction_pieces(text, 0, static_cast<std::uint32_t>(text.size()));
    // Both lists ascend, so `run` never has to go back. Pieces [0,4) plain and [4,10) matched over
    // directions [0,6) and [6,10) become [0,4) plain, [4,6) matched and [6,10) matched.
    std::size_t run = 0;
    for (const LabelPiece& piece : pieces) {
      while (run < directions_.size() && directions_[run].end <= piece.begin) ++run;
      // `r` walks ahead on its own while `run` stays, because one direction can cover the end of
      // this piece and the start of the next.
      for (std::size_t r = run; r < directions_.size() && directions_[r].begin < piece.end; ++r) {
        pieces_.push_back({std::max<std::size_t>(piece.begin, directions_[r].begin),
                           std::min<std::size_t>(piece.end, directions_[r].end), piece.match});
      }
    }
  }

  LayoutId request_layout(Window& window, App&) override {
    // Layout calls `measure` back later with just this object, so the window and the text style in
    // force now are stored for it. The element has to stay at its address until then.
    window_ = &window;
    const TextStyle& style = window.text_style();
    font_ = {style.font_family, style.font_size, style.font_weight, style.italic};
    line_height_ = style.line_height();
    // Cutting needs both settings, no wrapping and an ellipsis on overflow. Otherwise the label
    // keeps its full width and is drawn whole.
    cut_ = style.white_space == WhiteSpace::NoWrap && style.text_overflow == TextOverflow::Ellipsis;
    layout_id = window.request_measured_layout(default_style(), &measure, this);
    return layout_id;
  }
  void prepaint(Window&, App&) override {}
  void paint(Window& window, App& app) override;

 private:
  // A stretch as it goes on the line: a piece or its shortened front, or the "…". `order` is its
  // left edge within the whole line; it serves for sorting and is not where it is painted.
  struct Drawn {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool match = false;
    float width = 0;
    bool ellipsis = false;  // the "…" itself, after the cut
    bool cut = false;       // the stretch the cut ends
    float order = 0;
  };

  // Bold letters are usually wider, so a matched stretch must be measured in the same weight that
  // paint gives it; change both places together.
  FontSpec font_of(bool match) const {
    FontSpec f = font_;
    if (match) f.weight = 700;
    return f;
  }
  std::string_view piece_text(std::size_t begin, std::size_t end) const {
    return text_.substr(begin, end - begin);
  }
  // Measured within the whole line, so that a space at a stretch's end keeps its width; the
  // last stretch on its own, as the line's end has no place that would tell its direction.
  float width_of(TextSystem& ts, const FontSpec& font, std::size_t begin, std::size_t end) const {
    // An empty stretch has no extent, and the code below would otherwise ask for positions of
    // nothing.
    if (end <= begin) return 0;
    if (leftwards_) {
      // Where the direction changes a place has two x's: the glyphs' own places tell the width.
      const auto [x0, x1] = ts.stretch_bounds(font, text_, static_cast<std::uint32_t>(begin),
                                              static_cast<std::uint32_t>(end));
      return std::abs(x1 - x0);
    }
    // Both positions are read in the stretch's own font over the whole text: with 12 at its begin
    // and 30 at its end, the width is 18.
    if (end < text_.size()) {
      return std::abs(ts.x_for_index(font, text_, static_cast<std::uint32_t>(end)) -
                      ts.x_for_index(font, text_, static_cast<std::uint32_t>(begin)));
    }
    const std::string_view piece = piece_text(begin, end);
    return ts.x_for_index(font, piece, static_cast<std::uint32_t>(piece.size()));
  }
  void measure_pieces(TextSystem& ts) {
    // Layout may ask for the size several times and paint needs the widths too, so the shaping is
    // done once. widths_[i] belongs to pieces_[i].
    if (measured_) return;
    widths_.clear();
    natural_ = 0;
    for (const LabelPiece& piece : pieces_) {
      widths_.push_back(width_of(ts, font_of(piece.match), piece.begin, piece.end));
      natural_ += widths_.back();
    }
    measured_ = true;
  }
  static Size measure(void* p, const MeasureRequest& r) {
    auto* self = static_cast<MatchLabelElement*>(p);
    if (self->text_.empty()) return {0, 0};
    self->measure_pieces(self->window_->text_system());
    const float max_c = self->natural_;
    // A label that can be cut may shrink to nothing, which lets a flex row squeeze it. One that
    // cannot be cut reports its full width as its minimum.
    const float min_c = self->cut_ ? 0.0f : max_c;
    return {measured_width(r, min_c, max_c), self->line_height_};
  }
  // A stretch is shaped on its own: a zero-width joiner on each side where a word goes on
  // keeps the letters there in their joined forms (Arabic, the half forms of Indic scripts).
  // Beside a space it would join a letter that the line leaves unjoined.
  std::string_view shaped_text(const Drawn& d) const {
    // U+200D takes three bytes in UTF-8: a six-byte stretch with joined neighbours on both sides
    // needs 3 + 6 + 3 = 12 bytes.
    constexpr std::string_view kJoiner = "\u200d";
    const std::string_view piece = piece_text(d.begin, d.end);
    // The test for a byte before comes first, since scalar_before must not be called at zero.
    const bool before = d.begin > 0 && joins(scalar_before(d.begin));
    // A shortened stretch gets no joiner after it: what follows on the line is "…", not the letter
    // that comes next in the text.
    const bool after =
        d.end < text_.size() && !d.cut && joins(unicode::decode(text_, d.end).scalar);
    if (piece.empty() || (!before && !after)) return piece;
    const std::size_t size =
        piece.size() + (before ? kJoiner.size() : 0) + (after ? kJoiner.size() : 0);
    // The text run keeps only a view, so the joined bytes go into the arena rather than into a
    // local string that would end with this call.
    auto* out = static_cast<char*>(current_arena().allocate(size, 1));
    char* at = out;
    if (before) at = std::copy(kJoiner.begin(), kJoiner.end(), at);
    at = std::copy(piece.begin(), piece.end(), at);
    if (after) std::copy(kJoiner.begin(), kJoiner.end(), at);
    return {out, size};
  }
  // Letters and marks join; spaces, punctuation and digits do not.
  static bool joins(char32_t c) {
    return !unicode::is_white_space(c) && !unicode::is_punctuation(c) && !unicode::is_numeric(c);
  }
  // Needs at > 0. Steps back over UTF-8 continuation bytes (binary 10xxxxxx) to the lead byte: for
  // "é", bytes C3 A9, and at = 2, it goes from A9 to C3 and decodes there.
  char32_t scalar_before(std::size_t at) const {
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    return unicode::decode(text_, start).scalar;
  }
  std::size_t longest_prefix(TextSystem& ts, const FontSpec& font, std::size_t begin,
                             std::size_t end, float keep) const;
  void trim_spaces_at_cut(TextSystem& ts, std::vector<Drawn>& drawn) const;
  std::vector<Drawn> cut_pieces(TextSystem& ts, float room) const;
  void order_visually(TextSystem& ts, std::vector<Drawn>& drawn) const;

  // Only a view: the bytes must stay valid until the element has been painted.
  std::string_view text_;
  bool leftwards_ = false;
  std::vector<DirectionPiece> directions_;  // of the whole label, when it may run leftwards
  std::vector<LabelPiece> pieces_;
  std::vector<float> widths_;
  Window* window_ = nullptr;
  FontSpec font_;
  float line_height_ = 0;
  // The sum of all widths, that is, the width of the uncut label.
  float natural_ = 0;
  bool cut_ = false;
  bool measured_ = false;
};

// The stretches in logical order that fit `room`, the last one shortened to a cluster boundary
// to make room for "…" after it, which is a plain stretch of its own.
std::vector<MatchLabelElement::Drawn> MatchLabelElement::cut_pieces(TextSystem& ts,
                                                                    float room) const {
  std::vector<Drawn> drawn;
  drawn.reserve(pieces_.size());
  // The small tolerance absorbs float rounding between the summed widths and the box that layout
  // made from them; a label that just fits would otherwise lose its end.
  const bool fits = !cut_ || natural_ <= room + 0.01f;
  float used = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const LabelPiece& piece = pieces_[i];
    if (fits) {
      drawn.push_back({piece.begin, piece.end, piece.match, widths_[i]});
      continue;
    }
    // With room 100, stretches of 60 and 50 and a "…" of 10, the first is kept as 70 fits. The
    // second would need 120, so it gets 100 - 60 - 10 = 30 for its front, and the "…" follows.
    const FontSpec font = font_of(piece.match);
    // Measured in the plain font, since the "…" is drawn plain even after a matched stretch. The 3
    // is its length in bytes.
    const float ellipsis = ts.x_for_index(font_, "\u2026", 3);
    // Space for the "…" is counted at every stretch. As the label is wider than the room, some
    // stretch fails this test at the latest at the end, so a cut line does get its "…".
    if (used + widths_[i] + ellipsis <= room) {
      drawn.push_back({piece.begin, piece.end, piece.match, widths_[i]});
      used += widths_[i];
      continue;
    }
    const float keep = room - used - ellipsis;
    const std::size_t end =
        keep > 0 ? longest_prefix(ts, font, piece.begin, piece.end, keep) : piece.begin;
    if (end > piece.begin) {
      // The front is measured anew, because a share of the whole stretch's width would not match
      // its shaping.
      drawn.push_back({piece.begin, end, piece.match, width_of(ts, font, piece.begin, end)});
      drawn.back().cut = true;
    }
    // Must come before `kept` is read: trimming can shorten the last stretch or remove whole ones,
    // and the "…" belongs where the remaining text ends.
    trim_spaces_at_cut(ts, drawn);
    const std::size_t kept = drawn.empty() ? 0 : drawn.back().end;
    // An empty range at the number of bytes kept, which order_visually reads back to rebuild the
    // cut line. If nothing was kept, the "…" stands alone at 0.
    drawn.push_back({kept, kept, false, ellipsis, true});
    break;
  }
  return drawn;
}

// The longest prefix of [begin, end), ending on a cluster, that its own shaping draws within
// `keep`. Measured rather than found from an x position, which in a right-to-left stretch
// counts from its logical end.
std::size_t MatchLabelElement::longest_prefix(TextSystem& ts, const FontSpec& font,
                                              std::size_t begin, std::size_t end,
                                              float keep) const {
  std::vector<std::size_t> ends;
  // Collects the permitted cut positions first, so the search below cannot split a letter from its
  // marks. The minimum keeps the last one inside the stretch.
  for (std::size_t at = begin; at < end;) {
    at = std::min(end, unicode::next_grapheme_boundary(text_, at));
    ends.push_back(at);
  }
  std::size_t fitting = 0;  // of `ends`
  std::size_t over = ends.size();
  // A binary search, which takes it that a longer prefix is not narrower. With cluster widths of
  // 10 each, four clusters and keep = 25: three are too wide, two fit, so the result is ends[1].
  // Everything before `fitting` fits, everything from `over` on does not.
  while (fitting < over) {
    const std::size_t mid = (fitting + over) / 2;
    const std::string_view prefix = piece_text(begin, ends[mid]);
    if (ts.x_for_index(font, prefix, static_cast<std::uint32_t>(prefix.size())) <= keep) {
      fitting = mid + 1;
    } else {
      over = mid;
    }
  }
  // Returns `begin` when not even the first cluster fits; the caller then draws nothing of this
  // stretch.
  return fitting == 0 ? begin : ends[fitting - 1];
}

// "…" right after the last letter kept: a space before it would take the line's direction and
// lie apart from the words it follows, or leave a gap.
void MatchLabelElement::trim_spaces_at_cut(TextSystem& ts, std::vector<Drawn>& drawn) const {
  // Goes on to the stretch before when one consisted of spaces alone: for "ab" and " " the second
  // is dropped and the end of "ab" is looked at next.
  while (!drawn.empty()) {
    Drawn& last = drawn.back();
    std::size_t end = last.end;
    while (end > last.begin && unicode::is_white_space(scalar_before(end))) {
      // Steps by whole clusters but not past the stretch's own begin, as the bytes before it
      // belong to another one.
      end = std::max(last.begin, unicode::previous_grapheme_boundary(text_, end));
    }
    if (end == last.end) return;
    if (end == last.begin) {
      drawn.pop_back();
      continue;
    }
    last.end = end;
    last.cut = true;
    // The width has to follow the new end, or the "…" would be painted after the gap the spaces
    // left.
    last.width = width_of(ts, font_of(last.match), last.begin, end);
    return;
  }
}

// Left to right as the whole line lays the stretches out; a stretch of one direction lies in
// one place. A cut line is laid out as what is kept and its "…", which goes where the line's
// direction puts the end.
void MatchLabelElement::order_visually(TextSystem& ts, std::vector<Drawn>& drawn) const {
  // In a line that runs left to right the logical order is already the visual one, and a single
  // stretch needs no sorting.
  if (drawn.size() < 2 || !leftwards_) return;
  std::string_view line = text_;
  // Relies on the "…" still being last, so this runs before the sort. The stretches kept cover the
  // text from its first byte without gaps, so that front plus "…" is the very line to lay out.
  if (drawn.back().ellipsis) {
    constexpr std::string_view kEllipsis = "\u2026";
    const std::size_t kept = drawn.back().begin;
    auto* out = static_cast<char*>(current_arena().allocate(kept + kEllipsis.size(), 1));
    std::copy(kEllipsis.begin(), kEllipsis.end(), std::copy_n(text_.begin(), kept, out));
    line = {out, kept + kEllipsis.size()};
  }
  for (Drawn& d : drawn) {
    // The "…" has an empty range of its own; here it is stretched over the bytes just appended so
    // that it has a place on the line.
    const std::size_t end = d.ellipsis ? line.size() : d.end;
    // Measured in the plain font throughout: just the order of the left edges counts, not their
    // exact values.
    d.order = ts.stretch_bounds(font_, line, static_cast<std::uint32_t>(d.begin),
                                static_cast<std::uint32_t>(end))
                  .first;
  }
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const Drawn& a, const Drawn& b) { return a.order < b.order; });
}

void MatchLabelElement::paint(Window& window, App&) {
  // Reports the full label, not the cut one, and does so before the return for empty text.
  window.inspect_text(text_);
  if (text_.empty()) return;
  TextSystem& ts = window.text_system();
  // Fills widths_ if layout has not done so; cut_pieces reads it by index.
  measure_pieces(ts);
  const Bounds b = window.layout_bounds(layout_id);
  std::vector<Drawn> drawn = cut_pieces(ts, b.size.width);
  order_visually(ts, drawn);
  // Colour and decoration are read at paint time, while the font is the one stored at layout, as
  // the widths were measured with it.
  const TextStyle& now = window.text_style();
  // The stretches are laid side by side by their measured widths, so `drawn` must be in
  // left-to-right order by now.
  float x = b.left();
  for (const Drawn& d : drawn) {
    TextRunPrim run;
    run.origin = {x, b.top()};
    run.width = d.width;
    run.line_height = line_height_;
    run.text = shaped_text(d);
    run.ellipsis = d.ellipsis;
    run.font = font_;
    run.color = now.color;
    run.underline = now.underline;
    run.strikethrough = now.strikethrough;
    // Drawn alone, a piece reads as the line lays it out only under its direction.
    if (leftwards_ && !d.ellipsis && d.begin < d.end) {
      // The stretches lie within the pieces the constructor cut them by.
      const auto in = std::ranges::find_if(directions_, [&](const DirectionPiece& p) {
        return d.begin >= p.begin && d.begin < p.end;
      });
      if (in != directions_.end()) {
        // U+202E forces right to left and U+202D left to right. The "…" gets neither, as it is
        // excluded above.
        run.direction_override = run.direction_at_end = in->leftwards ? U'\u202E' : U'\u202D';
      }
    }
    // The weight has to equal the one in font_of, or the stretches would overlap or drift apart.
    if (d.match) {
      run.font.weight = 700;
      run.color = kStrong.resolve();
      run.underline = true;
    }
    window.paint_text_run(run);
    x += d.width;
  }
}

}  // namespace

AnyElement highlighted_label(std::string_view label, const std::vector<cf::ByteRange>& ranges) {
  // One line: a line break in a name from a server is a space, as in every other row.
  const std::string_view text = one_line(label);
  // Turns the ranges into pieces that cover the whole text. `at` is the end of what is covered, so
  // the ranges are expected in ascending order. For "general" with [0,3) and [3,5) the result is
  // [0,5) matched and [5,7) plain.
  std::vector<LabelPiece> pieces;
  std::size_t at = 0;
  for (const cf::ByteRange& r : ranges) {
    // Ranges that reach past the text are clamped to its end, so the boundary checks below stay
    // within it.
    std::size_t start = std::min(r.start, text.size());
    std::size_t end = std::min(r.end, text.size());
    // Whole character clusters: a mark that combines with a matched letter is drawn with it.
    if (!unicode::is_grapheme_boundary(text, start))
      start = unicode::previous_grapheme_boundary(text, start);
    if (!unicode::is_grapheme_boundary(text, end)) end = unicode::next_grapheme_boundary(text, end);
    // Widening can pull the start back into the previous match; those bytes are already covered
    // and must not be drawn twice.
    start = std::max(start, at);
    // Drops empty ranges, and those that an earlier one covers entirely, such as duplicates.
    if (end <= start) continue;
    if (start > at) pieces.push_back({at, start, false});
    // Touching matches become one piece, so that the text between them is shaped in one go.
    if (!pieces.empty() && pieces.back().match && pieces.back().end == start) {
      pieces.back().end = end;
    } else {
      pieces.push_back({start, end, true});
    }
    at = end;
  }
  // The plain rest of the label. An empty label gets one empty piece, so the element does not
  // receive an empty list.
  if (at < text.size() || pieces.empty()) pieces.push_back({at, text.size(), false});
  return AnyElement(current_arena().make<MatchLabelElement>(text, std::move(pieces)));
}

FinderSurface& finder_surface(App& app) { return app.global_or_default<FinderSurface>(); }

std::string result_count_text(std::size_t count) {
  return count == 1 ? std::string("1 result") : fmt::format("{} results", count);
}

std::string row_label(const cf::FinderItem& item, std::string_view server_name) {
  std::string context;
  // A channel "general" with detail "Games" on server "Home" and 2 unread messages reads "general,
  // channel in Games, Home, 2 unread messages". The detail of a direct conversation is left out.
  if (item.item_kind == cf::kChannelItem && !item.detail.empty()) {
    context = " in " + item.detail;
  } else if (item.item_kind == cf::kPersonItem) {
    context = " " + item.detail;
  }
  std::string unread;
  if (item.unread == 1) {
    unread = ", 1 unread message";
  } else if (item.unread > 1) {
    unread = fmt::format(", {} unread messages", item.unread);
  }
  return fmt::format("{}, {}{}, {}{}", item.title, kind_name(item.item_kind), context, server_name,
                     unread);
}

std::optional<AnyElement> render_finder(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  FinderSurface& s = finder_surface(app);
  if (!d.root_view.layers.finder) {
    // Closing drops the field, its subscriptions and the record together; the check spares the
    // reset on frames where the finder was closed already.
    if (s.finder || s.query) s = FinderSurface{};
    return std::nullopt;
  }
  if (!s.finder) open_surface(s, app, weak);
  handlers::Finder& f = *s.finder;
  // Query and rows are taken afresh on each render, so changes on the servers show up without any
  // typing.
  f.query = s.query.read(app).text();
  f.rows = cf::find(d.client, d.finder_recent, f.query);
  // The selection is remembered by key, not by position, so it stays on its item when the rows are
  // reordered. If nothing is selected or the item is no longer found, the first row is
  // highlighted.
  std::size_t current = 0;
  if (f.selected) {
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
      if (handlers::finder_key(f.rows[i]) == *f.selected) {
        current = i;
        break;
      }
    }
  }
  if (std::optional<std::string> status = handlers::finder_status_update(f)) {
    // The status is put into the accessible name of the query field because that is where the
    // focus stays while the rows change.
    s.query.update(app, [&](kit::TextField& field, Context<kit::TextField>& fcx) {
      field.set_accessible_name(std::move(*status), fcx);
    });
  }
  const kit::TextField& field = s.query.read(app);
  // Checked on every render, so the focus returns to the query if it went elsewhere while the
  // finder is open.
  if (!field.focus_handle().is_focused(window)) field.focus(window);
  // The same key as the panel's keyed_focus below; the two must stay equal.
  d.root_view.layers.overlay_focus_key = "finder";

  const std::size_t count = f.rows.size();
  Div list =
      div("finder-list").padding_x(rem(0.5f)).role(Role::List).aria_label(result_count_text(count));
  if (count > 0) {
    // Shared with the list's callback, which runs during layout after this function has returned.
    // A reference to a local vector would be dead by then.
    auto rows = std::make_shared<std::vector<RowView>>();
    rows->reserve(count);
    for (const cf::FinderItem& item : f.rows) rows->push_back(row_view(d, item));
    // The box grows with the results up to eight rows: 3 rows give 144 px, 20 give 384 px and the
    // rest is scrolled.
    const float height = static_cast<float>(std::min(count, kVisibleRows)) * kRowHeight;
    // List and scrollbar share f.list_scroll, so each follows the other. The list's 12 px of
    // padding on the right keep the rows clear of the 8 px bar.
    list.child(
        div("finder-results")
            .relative()
            .w_full()
            .h(px(height))
            .child(uniform_list("finder-results-list", count,
                                [rows, current, weak](std::size_t begin, std::size_t end,
                                                      ListItems& items, Window&, App&) {
                                  for (std::size_t i = begin; i < end && i < rows->size(); ++i)
                                    items.push(render_row(i, (*rows)[i], i == current, weak));
                                })
                       .track_scroll(f.list_scroll)
                       .size_full()
                       .padding_right(px(12)))
            .child(kit::scrollbar("finder-results-scrollbar", f.list_scroll)
                       .absolute()
                       .top(px(0))
                       .right(px(0))
                       .h_full()
                       .w(px(8))));
  } else {
    // A query of nothing but white space counts as empty here and gets the invitation to type, not
    // the message that nothing matches.
    list.child(
        div("finder-empty")
            .h(px(kRowHeight))
            .padding_x(rem(1))
            .flex()
            .items_center()
            .text_size(rem(0.875f))
            .text_color(kMuted)
            .child(std::string(unicode::trim_white_space(f.query).empty()
                                   ? "Type to find a channel, person or conversation on any server."
                                   : "Nothing matches. Messages are found with Ctrl+F.")));
  }

  const auto hint = [](std::string_view id, std::string_view text) {
    return div(ElementId::named(std::string(id))).child(std::string(text));
  };
  const view::CornerRadii& radii = d.root_view.window_corner_radii;
  // Up and Down are taken in the capture phase, on their way to the focused field, so they move
  // the selection instead of the text cursor. A left press inside the panel is stopped here, as
  // the backdrop behind it would close the finder.
  Div panel =
      view::floating_panel(div("finder").w(px(600)).max_w(percent(92)), 12, kPanel, kPanelBorder)
          .overflow_hidden()
          .role(Role::Dialog)
          .aria_label("Quick switcher")
          .track_focus(view::keyed_focus(d, app, "finder"))
          .capture_action<input::Up>([weak](const input::Up&, Window&, App& a) {
            // -1 is one row up and 1 one row down, in the order of the record's rows.
            update_desktop(weak, a, [](state::Desktop&, auto& finder, auto&) {
              handlers::move_selection(finder, -1);
            });
          })
          .capture_action<input::Down>([weak](const input::Down&, Window&, App& a) {
            update_desktop(weak, a, [](state::Desktop&, auto& finder, auto&) {
              handlers::move_selection(finder, 1);
            });
          })
          .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
            // Does not use update_desktop, because the handler's answer is needed outside and a
            // redraw is due only if it took the key.
            bool handled = false;
            (void)weak.update(a, [&](state::Desktop& live, Context<state::Desktop>& cx) {
              handled = handlers::finder_key_down(live, finder_surface(cx.app()).finder, e);
              if (handled) cx.notify();
            });
            // A key that was not handled travels on, so ordinary typing is not swallowed.
            if (handled) w.stop_propagation();
          })
          .on_mouse_down(MouseButton::Left,
                         [](const MouseDownEvent&, Window& w, App&) { w.stop_propagation(); })
          .child(view::search_box(div().margin(rem(0.75f)).padding_y(px(10)).padding_x(rem(0.75f)),
                                  8, kField, kAccent)
                     .child(icon("search").size(px(16)).tint(kMuted))
                     .child(div().flex_1().min_w(px(0)).child(ui::view(s.query))))
          .child(std::move(list))
          .child(div()
                     .margin_top(rem(0.5f))
                     .padding_y(rem(0.5f))
                     .padding_x(rem(1))
                     .border_top(px(1))
                     .border_color(kFooterRule)
                     .flex()
                     .flex_row()
                     .gap(rem(1))
                     .text_size(rem(0.75f))
                     .text_color(kFaint)
                     .child(hint("finder-hint-move", "↑↓ choose"))
                     .child(hint("finder-hint-open", "Enter open"))
                     .child(hint("finder-hint-join", "Shift+Enter join voice"))
                     .child(hint("finder-hint-close", "Esc close")));
  // Covers the whole window and repeats its corner radii, so the scrim does not show outside
  // rounded corners. block_mouse keeps the view beneath from reacting to the pointer.
  return AnyElement(
      div("finder-backdrop")
          .absolute()
          .inset(px(0))
          .rounded_tl(px(radii[0]))
          .rounded_tr(px(radii[1]))
          .rounded_br(px(radii[2]))
          .rounded_bl(px(radii[3]))
          .bg(kScrim)
          .flex()
          .flex_col()
          .items_center()
          .padding_top(percent(12))
          .block_mouse()
          .on_mouse_down(MouseButton::Left,
                         [weak](const MouseDownEvent&, Window&, App& a) {
                           // Reached by presses beside the panel, since the panel stops its own.
                           update_desktop(weak, a, [](state::Desktop& live, auto& finder, auto&) {
                             handlers::close_finder(live, finder);
                           });
                         })
          .child(std::move(panel)));
}

}  // namespace marvek::desktop::finder
