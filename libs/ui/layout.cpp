/*
 * Lays out a tree of boxes held in flat arrays indexed by LayoutId: stacked blocks, flex
 * containers and measured leaves. Children are added before their parent, and classify copies what
 * layout needs out of each style. compute, compute_at and measure build a Request for run, which
 * normalises it, tries the cache and dispatches to run_leaf, run_block or run_flex; the last two
 * call run again for their children. Placing records positions relative to the parent, which
 * place_absolute then sums into absolute ones. NaN stands for an unknown length, and nested flex
 * containers share items_ and lines_ as stacks.
 */
#include "ui/layout.hpp"

#include <algorithm>
#include <cmath>

#include "ui/arena.hpp"

namespace marvek::ui {

namespace {

// NaN compares false with everything, itself included, so an unknown length has to be tested with
// std::isnan and never with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Line breaking of flex items tolerates rounding in sums of fractional sizes.
constexpr float kFitSlack = 0.01f;

// An unresolved margin, padding, border, minimum or gap counts as zero.
float nz(float v) { return std::isnan(v) ? 0.0f : v; }
// An unresolved maximum becomes infinity, so that clamping against it changes nothing.
float none_inf(float v) { return std::isnan(v) ? kInf : v; }
// The minimum wins when the limits cross: clampf(50, 80, 60) gives 80. A NaN v comes out as mn,
// because both comparisons are false, so an unknown size must be tested for before the call.
float clampf(float v, float mn, float mx) { return std::max(mn, std::min(v, mx)); }

bool is_row(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool is_reverse(FlexDirection d) {
  return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse;
}

AlignItems align_of(AlignItems parent, AlignSelf self) {
  switch (self) {
    case AlignSelf::Auto:
      return parent;
    case AlignSelf::Start:
      return AlignItems::Start;
    case AlignSelf::End:
      return AlignItems::End;
    case AlignSelf::Center:
      return AlignItems::Center;
    case AlignSelf::Stretch:
      return AlignItems::Stretch;
    case AlignSelf::Baseline:
      return AlignItems::Baseline;
  }
  return parent;
}

// Only a definite amount can lose padding or margins, and it stops at zero; the min-content and
// max-content modes carry no amount to reduce and pass through.
AvailableSpace shrink_space(AvailableSpace a, float by) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - by));
  return a;
}

// Offsets of the first box and the extra space between boxes for a distribution of `free`
// over `count` boxes. Distributions that cannot apply (negative space, one box) fall back to
// the start.
void distribute(JustifyContent j, float free, std::size_t count, float& offset, float& between) {
  // Callers pass a count of at least 1, which the divisions by count below rely on. End and Center
  // use a negative free as it is, so content too large for its container gets a negative offset
  // and starts before the edge.
  offset = 0;
  between = 0;
  switch (j) {
    case JustifyContent::Start:
      break;
    case JustifyContent::End:
      offset = free;
      break;
    case JustifyContent::Center:
      offset = free / 2;
      break;
    // With free 90 and 3 boxes, between is 45 and the outer boxes touch both edges.
    case JustifyContent::SpaceBetween:
      if (free > 0 && count > 1) between = free / static_cast<float>(count - 1);
      break;
    // Half a share goes on each outer side: free 90 over 3 boxes gives between 30 and offset 15.
    // Without positive space the boxes are centred as a group.
    case JustifyContent::SpaceAround:
      if (free > 0) {
        between = free / static_cast<float>(count);
        offset = between / 2;
      } else {
        offset = free / 2;
      }
      break;
    // The edges get a full share too: free 90 over 3 boxes makes four gaps of 22.5.
    case JustifyContent::SpaceEvenly:
      if (free > 0) {
        between = free / static_cast<float>(count + 1);
        offset = between;
      } else {
        offset = free / 2;
      }
      break;
  }
}

}  // namespace

// Ids start again from 0 afterwards. The side arrays and the shared copy of the default style are
// kept, so the next tree can use them without building them again.
void LayoutEngine::clear() {
  nodes_.clear();
  places_.clear();
  links_.clear();
  children_.clear();
  items_.clear();
  lines_.clear();
}

namespace {

// A relative length is a fraction of a size of the parent, so it cannot be resolved until that
// size is known.
bool rel(const Length& l) { return l.kind == Length::Kind::Relative; }

}  // namespace

// Keeps caches_, fixed_ and flex_ at least as long as nodes_. It runs after the new node is
// appended and before its entries are written; growing moves the arrays, so pointers into them
// must be taken afterwards.
void LayoutEngine::grow_side_arrays() {
  if (nodes_.size() <= side_capacity_) return;
  const std::size_t cap = std::max<std::size_t>(256, side_capacity_ * 2);
  auto caches = std::make_unique_for_overwrite<Cache[]>(cap);
  auto fixed = std::make_unique_for_overwrite<Resolved[]>(cap);
  auto flex = std::make_unique_for_overwrite<FlexParams[]>(cap);
  // The newest node has no entries yet, hence the minus one. When the 257th node arrives, 256
  // entries are copied into room for 512. Slots past that hold nothing meaningful until classify
  // writes them.
  const std::size_t used = std::min(nodes_.size() - 1, side_capacity_);
  if (used > 0) {
    std::copy(caches_.get(), caches_.get() + used, caches.get());
    std::copy(fixed_.get(), fixed_.get() + used, fixed.get());
    std::copy(flex_.get(), flex_.get() + used, flex.get());
  }
  caches_ = std::move(caches);
  fixed_ = std::move(fixed);
  flex_ = std::move(flex);
  side_capacity_ = cap;
}

// Gives each node that reads the shared default style its own copy of the lengths and flex
// parameters. After that the shared copy can be replaced without changing nodes already added.
void LayoutEngine::unshare() {
  for (std::size_t id = 0; id < nodes_.size(); ++id) {
    Node& n = nodes_[id];
    if (!n.shared) continue;
    n.shared = false;
    fixed_[id] = shared_fixed_;
    flex_[id] = shared_flex_;
  }
  // With no shared style recorded, the next node of the default style that cannot copy its
  // predecessor is read in full and fills the shared copy anew.
  shared_style_ = nullptr;
}

// Fills the node's copy of its style in one of three ways: from the previous node when both point
// to the same style, from the shared default copy, or by reading the style itself. The node must
// already be in nodes_ with its style, child range and measure function set.
void LayoutEngine::classify(LayoutId id) {
  grow_side_arrays();
  Node& n = nodes_[id];
  // Texts share one style: their lengths are the same. A node of the default style reads its
  // lengths and flex parameters from the shared copy, so they are not written per node.
  const Node* same = nullptr;
  const Resolved* same_fixed = nullptr;
  const FlexParams* same_flex = nullptr;
  if (id > 0 && nodes_[id - 1].style == n.style) {
    same = &nodes_[id - 1];
    same_fixed = &fixed_[id - 1];
    same_flex = &flex_[id - 1];
  } else if (n.style == shared_style_) {
    same = &shared_node_;
  }
  if (same != nullptr) {
    // The assignment below overwrites the whole node, so what belongs to this node alone is saved
    // and put back. placeable and placed come across as well and are set by add_node or add_leaf
    // after this call; a new per-node field needs one of the two treatments.
    const std::uint32_t first = n.first_child, count = n.child_count;
    const MeasureFn measure_fn = n.measure;
    void* context = n.context;
    n = *same;
    n.first_child = first;
    n.child_count = count;
    n.measure = measure_fn;
    n.context = context;
    // The entries in caches_ are not copied, so the counts must not claim that there are any.
    n.cache_count = n.cache_next = 0;
    // same_fixed and same_flex are null only when the copy came from shared_node_, whose shared
    // flag is set, so the null pointers are not read here.
    if (!n.shared) {
      fixed_[id] = *same_fixed;
      flex_[id] = *same_flex;
    }
    return;
  }
  const Style& s = *n.style;
  n.display = s.display;
  n.position = s.position;
  n.align_self = s.align_self;
  n.overflow_x = s.overflow_x;
  n.overflow_y = s.overflow_y;
  n.min_width_auto = s.min_width.is_auto();
  n.min_height_auto = s.min_height.is_auto();
  n.width_auto = s.width.is_auto();
  n.height_auto = s.height.is_auto();
  // Px and Rem widths need nothing from the parent, which lets run drop the available width from
  // the cache key.
  n.width_fixed = s.width.kind == Length::Kind::Px || s.width.kind == Length::Kind::Rem;
  n.flex_grow = s.flex_grow;
  n.flex_shrink = s.flex_shrink;
  n.flex_basis = s.flex_basis;
  flex_[id] = {s.flex_direction,  s.flex_wrap, s.align_items, s.align_content,
               s.justify_content, s.row_gap,   s.column_gap};
  // Vertical margins, padding and borders are listed here too, because compute_resolved takes them
  // against the parent's width.
  n.relative_w = rel(s.width) || rel(s.min_width) || rel(s.max_width) || rel(s.margin.top) ||
                 rel(s.margin.right) || rel(s.margin.bottom) || rel(s.margin.left) ||
                 rel(s.padding.top) || rel(s.padding.right) || rel(s.padding.bottom) ||
                 rel(s.padding.left) || rel(s.border_widths.top) || rel(s.border_widths.right) ||
                 rel(s.border_widths.bottom) || rel(s.border_widths.left);
  n.relative_h = rel(s.height) || rel(s.min_height) || rel(s.max_height);
  // Without fractions the resolved lengths are the same for any parent, so they are computed once
  // and the unknown bases do no harm.
  if (!n.relative_w && !n.relative_h) fixed_[id] = compute_resolved(s, kNaN, kNaN);
  // The first node read in full with the default style seeds the shared copy. Only shared_node_
  // carries the shared flag; this node goes on using its own entries.
  if (n.style == &default_style()) {
    shared_style_ = n.style;
    shared_node_ = n;
    shared_node_.shared = true;
    shared_fixed_ = fixed_[id];
    shared_flex_ = flex_[id];
  }
}

// Resolves the lengths of a style against the parent's width pw and height ph, either of which may
// be NaN. A width or height left NaN means the size is to be found by layout, while minimums fall
// back to 0 and maximums to infinity.
LayoutEngine::Resolved LayoutEngine::compute_resolved(const Style& s, float pw, float ph) const {
  Resolved r;
  r.box = resolve_box(s, pw);
  r.ml = nz(len(s.margin.left, pw));
  r.mr = nz(len(s.margin.right, pw));
  r.mt = nz(len(s.margin.top, pw));
  r.mb = nz(len(s.margin.bottom, pw));
  r.width = len(s.width, pw);
  r.height = len(s.height, ph);
  r.min_w = nz(len(s.min_width, pw));
  r.max_w = none_inf(len(s.max_width, pw));
  r.min_h = nz(len(s.min_height, ph));
  r.max_h = none_inf(len(s.max_height, ph));
  return r;
}

// The children must have been added already, since their links and flags are read here. A parent
// therefore has a higher id than its whole subtree, an order place_absolute depends on. The child
// ids are copied to the end of children_, where the node finds them as one run.
LayoutId LayoutEngine::add_node(const Style* style, std::span<const LayoutId> children) {
  Node& n = nodes_.emplace_back();
  places_.emplace_back();
  n.style = style;
  n.first_child = static_cast<std::uint32_t>(children_.size());
  n.child_count = static_cast<std::uint32_t>(children.size());
  children_.insert(children_.end(), children.begin(), children.end());
  const auto id = static_cast<LayoutId>(nodes_.size() - 1);
  // low is the smallest id in the subtree. With leaves 0 and 1 under node 2, node 2 gets low 0,
  // and place_absolute sweeps from 2 down to 0.
  LayoutId low = id;
  for (const LayoutId c : children) {
    links_[c].parent = id;
    low = std::min(low, links_[c].low);
  }
  links_.push_back({kNoParent, low});
  classify(id);
  bool has_absolute = false;
  const Style& s = *style;
  // A placeable node may be placed for good while it is only being measured, since no child
  // resolves a fraction against a size whose definiteness can differ between passes. Wrapping,
  // fractional gaps, fractional lengths of a child or a child that is not placeable rule it out.
  // The node's own fractions do not count here; they rule out its parent.
  bool placeable = s.flex_wrap == FlexWrap::NoWrap && !rel(s.row_gap) && !rel(s.column_gap);
  for (const LayoutId c : children) {
    const Node& cn = nodes_[c];
    has_absolute =
        has_absolute || (cn.display != Display::None && cn.position == Position::Absolute);
    placeable =
        placeable && cn.placeable && !cn.relative_w && !cn.relative_h && !rel(cn.flex_basis);
  }
  Node& node = nodes_[id];
  node.has_absolute = has_absolute;
  node.placeable = placeable;
  // The side arrays may still hold a placement from an earlier tree, so placed must start false.
  node.placed = false;
  return id;
}

// A leaf is its own lowest id and has no children; its size comes from measure_fn, which run_leaf
// calls with context.
LayoutId LayoutEngine::add_leaf(const Style* style, MeasureFn measure_fn, void* context) {
  Node& n = nodes_.emplace_back();
  places_.emplace_back();
  n.style = style;
  n.first_child = static_cast<std::uint32_t>(children_.size());
  n.measure = measure_fn;
  n.context = context;
  const auto id = static_cast<LayoutId>(nodes_.size() - 1);
  links_.push_back({kNoParent, id});
  classify(id);
  nodes_[id].placeable = true;  // a measured leaf has no subtree
  nodes_[id].placed = false;
  return id;
}

// Top and bottom resolve against the width pw just as left and right do.
LayoutEngine::Box LayoutEngine::resolve_box(const Style& s, float pw) const {
  Box b;
  b.pt = nz(len(s.padding.top, pw));
  b.pr = nz(len(s.padding.right, pw));
  b.pb = nz(len(s.padding.bottom, pw));
  b.pl = nz(len(s.padding.left, pw));
  b.bt = nz(len(s.border_widths.top, pw));
  b.br = nz(len(s.border_widths.right, pw));
  b.bb = nz(len(s.border_widths.bottom, pw));
  b.bl = nz(len(s.border_widths.left, pw));
  return b;
}

void LayoutEngine::reserve_stacks() {
  // A flex container's items stay on the stack while its descendants are laid out; the stack
  // never holds more than every node, so with this room references into it stay valid.
  items_.reserve(nodes_.size());
  // An active container holds at most one line per child, or a single line when it has no
  // children, so the node count bounds the lines too.
  lines_.reserve(nodes_.size());
}

// Lays out the root as a block in the viewport. Its width is settled here, while the height goes
// in as NaN, so that run takes it from the style or the content.
void LayoutEngine::compute(LayoutId root, Size viewport) {
  reserve_stacks();
  const float W = viewport.width, H = viewport.height;
  Resolved scratch;
  const Resolved& rs = resolve(root, W, H, scratch);
  const float ml = rs.ml, mr = rs.mr, mt = rs.mt, mb = rs.mb;
  const Box& b = rs.box;
  const float minw = rs.min_w, maxw = rs.max_w;
  // With a viewport 800 wide and margins of 20 on both sides, an automatic width becomes 760, or
  // 600 under a maximum of 600.
  float kw = rs.width;
  // A block-level root fills the viewport's width.
  kw = std::isnan(kw) ? clampf(W - ml - mr, minw, maxw) : clampf(kw, minw, maxw);
  // A box is never narrower than its own padding and borders, whatever its maximum says.
  kw = std::max(kw, b.pbw());
  Request r{.kw = kw,
            .kh = kNaN,
            .kw_definite = true,
            .kh_definite = true,
            .aw = AvailableSpace::definite(kw),
            .ah = AvailableSpace::definite(H - mt - mb),
            .pw = W,
            .ph = H,
            .perform = true};
  run(root, r);
  // run writes the size but leaves the position to its caller, so the root's is set here, before
  // the absolute pass reads it.
  places_[root].x = ml;
  places_[root].y = mt;
  place_absolute(root, 0, 0);
}

// Takes size as the finished outer size of the root: its margins and its own minimum and maximum
// are not applied, and fractions in the root's style resolve against the same size.
void LayoutEngine::compute_at(LayoutId root, Size size) {
  reserve_stacks();
  Request r{.kw = size.width,
            .kh = size.height,
            .kw_definite = true,
            .kh_definite = true,
            .aw = AvailableSpace::definite(size.width),
            .ah = AvailableSpace::definite(size.height),
            .pw = size.width,
            .ph = size.height,
            .perform = true};
  run(root, r);
  places_[root].x = 0;
  places_[root].y = 0;
  place_absolute(root, 0, 0);
}

// Finds the size of a subtree without asking for placement. Fractions on the root resolve only
// along an axis whose available space is definite.
Size LayoutEngine::measure(LayoutId root, AvailableSpace width, AvailableSpace height) {
  reserve_stacks();
  Request r{.kw = kNaN,
            .kh = kNaN,
            .kw_definite = false,
            .kh_definite = false,
            .aw = width,
            .ah = height,
            .pw = width.is_definite() ? width.value : kNaN,
            .ph = height.is_definite() ? height.value : kNaN,
            .perform = false};
  return run(root, r);
}

void LayoutEngine::place_absolute(LayoutId root, float x, float y) {
  places_[root].abs_x = x + places_[root].x;
  places_[root].abs_y = y + places_[root].y;
  // A parent is added after its children, so one sweep down from the root over the ids of its
  // subtree meets every parent before its children, reading the placements in order. Nodes in
  // that range that hang from no parent placed here (a measured probe) are left as they are.
  const LayoutId low = links_[root].low;
  // The flags are indexed by id - low and cleared for each sweep, so marks from an earlier root
  // cannot leak in.
  reached_.assign(root - low + 1, 0);
  reached_[root - low] = 1;
  // The decrement is part of the test, so the sweep starts at root - 1 and still visits low
  // itself.
  for (LayoutId id = root; id-- > low;) {
    const LayoutId parent = links_[id].parent;
    // The comparison with root must come first: a parent above root would index past the end of
    // reached_.
    if (parent > root || reached_[parent - low] == 0) continue;
    reached_[id - low] = 1;
    Place& p = places_[id];
    p.abs_x = places_[parent].abs_x + p.x;
    p.abs_y = places_[parent].abs_y + p.y;
  }
}

// The single entry for sizing a node, returning its outer size with padding and borders. It
// reduces the request to what matters for this node, answers from the cache if it can, applies the
// node's own width and height, lays out the content and stores the result. The caller sets the
// position of the node.
Size LayoutEngine::run(LayoutId id, const Request& request) {
  Node& n = nodes_[id];
  if (n.display == Display::None) {
    if (request.perform) {
      // The sizes are zeroed so that a hidden box does not keep those of an earlier pass.
      Place& p = places_[id];
      p.w = p.h = p.content_w = p.content_h = 0;
    }
    return {0, 0};
  }
  // Requests that differ only in what cannot change the result are made equal, so that the
  // measuring and the placing passes meet in the cache: available height never sizes a box
  // (heights are content-based), available width only matters while the width is free, the
  // percentage bases only to a box with fractions of its own, definiteness only to children.
  // The request is read field by field into values: its caller has just written it so, and a
  // copy of the whole would read it back in wider pieces than it was stored.
  const bool leaf = n.measure != nullptr;
  const bool perform = request.perform;
  const float kw = request.kw, kh = request.kh;
  const bool kw_known = !std::isnan(kw), kh_known = !std::isnan(kh);
  // The content flag asks to ignore the width of the style. With an automatic or already known
  // width it would change nothing, so it is dropped and the request shares a key with the plain
  // one.
  const bool content_w = request.content_w && !kw_known && !n.width_auto;
  const bool content_h = request.content_h && !kh_known && !n.height_auto;
  // A Px or Rem width makes the available width irrelevant, unless the content width was asked for
  // and that fixed width is to be ignored.
  const bool free_aw = !kw_known && !(n.width_fixed && !request.content_w);
  const AvailableSpace aw = free_aw ? request.aw : AvailableSpace::max_content();
  const float pw = n.relative_w ? request.pw : kNaN;
  const float ph = n.relative_h ? request.ph : kNaN;
  // run_block hands its children a definite width in any case, so the flag cannot affect a block.
  // The height flag stays for blocks, because it decides whether fractional heights of children
  // resolve.
  const bool kw_definite = request.kw_definite && !leaf && n.display != Display::Block;
  const bool kh_definite = request.kh_definite && !leaf;
  const std::uint32_t flags =
      static_cast<std::uint32_t>(aw.kind) | (kw_definite ? kKeyWidthDefinite : 0u) |
      (kh_definite ? kKeyHeightDefinite : 0u) | (content_w ? kKeyContentWidth : 0u) |
      (content_h ? kKeyContentHeight : 0u);
  const CacheKey key{kw, kh, pw, ph, aw.value, flags};
  // placed is recorded with the size that was found, so a match means that this size equals kw by
  // kh and the subtree already holds its positions. Only a placeable node gets here with placed
  // set.
  if (perform && n.placed) {
    // A measurement placed the subtree at this very size.
    CacheKey k = key;
    k.flags &= ~kDefiniteFlags;
    if (same_key(caches_[id].placed, k)) return {kw, kh};
  }
  // A container asked to place cannot be answered from these entries: they hold its size but not
  // the positions of its children.
  if (!perform || leaf) {
    // A leaf has no children to place: its measurement serves the placing pass too.
    const Cache& cache = caches_[id];
    for (int i = 0; i < n.cache_count; ++i) {
      if (!same_key(cache.entries[i].key, key)) continue;
      const Size result = cache.entries[i].result;
      if (perform) {
        Place& p = places_[id];
        p.w = result.width;
        p.h = result.height;
        p.content_w = cache.entries[i].leaf_content.width;
        p.content_h = cache.entries[i].leaf_content.height;
      }
      return result;
    }
  }
  Resolved scratch;
  const Resolved& rs = resolve(id, pw, ph, scratch);
  Request q;
  q.kw = kw;
  q.kh = kh;
  q.kw_definite = kw_definite;
  q.kh_definite = kh_definite;
  q.aw = aw;
  // The available height of the request is dropped here, in line with a cache key that does not
  // contain it.
  q.ah = AvailableSpace::max_content();
  q.pw = pw;
  q.ph = ph;
  q.perform = perform;
  q.content_w = content_w;
  q.content_h = content_h;
  q.place = request.place;
  // The node's own width applies only if the caller fixed none and did not ask for the content
  // width. A width of 100 with a minimum of 120 becomes 120 and then counts as definite for the
  // children.
  if (!kw_known && !content_w && !std::isnan(rs.width)) {
    q.kw = std::max(clampf(rs.width, rs.min_w, rs.max_w), rs.box.pbw());
    q.kw_definite = true;
  }
  if (!kh_known && !content_h && !std::isnan(rs.height)) {
    q.kh = std::max(clampf(rs.height, rs.min_h, rs.max_h), rs.box.pbh());
    q.kh_definite = true;
  }
  // A box whose both sides are known measures as that size: its content cannot change it.
  if (!perform && !std::isnan(q.kw) && !std::isnan(q.kh)) return {q.kw, q.kh};
  // A measurement for a container that is placing its children places this subtree as well
  // where its result is exactly the layout at the size found: a block or a row finds its width
  // as it would lay out at it, a column only when its width is given.
  if (!perform && request.place && n.placeable && !leaf && !content_w && !content_h &&
      (n.display == Display::Block || !std::isnan(q.kw) || is_row(flex_of(id).flex_direction))) {
    // From here on q.perform may be true although the caller only measured; the placement written
    // below is what a later placing request finds.
    q.perform = true;
  }
  Size result;
  Size leaf_content;
  bool width_exact = false;
  if (leaf) {
    result = run_leaf(n, q, rs, leaf_content, width_exact);
  } else if (n.display == Display::Flex) {
    result = run_flex(n, *n.style, q, rs);
  } else {
    result = run_block(n, *n.style, q, rs);
  }
  Node& done = nodes_[id];
  if (q.perform) {
    Place& p = places_[id];
    p.w = result.width;
    p.h = result.height;
    if (leaf) {
      p.content_w = leaf_content.width;
      p.content_h = leaf_content.height;
    } else if (done.placeable) {
      // The request with the size found given; definiteness does not count (see above).
      caches_[id].placed = {
          result.width, result.height,
          pw,           ph,
          0.0f,         static_cast<std::uint32_t>(AvailableSpace::Kind::MaxContent)};
      done.placed = true;
    }
  }
  // The key holds the normalised request, not the width and height filled in from the style, so
  // that the next equal request matches before any length is resolved.
  store(id, key, result, leaf_content);
  if ((leaf ? width_exact : n.display == Display::Block) && std::isnan(q.kw)) {
    // A block lays its content out in the width it found exactly as it would in that width
    // given, and a leaf measures so too: the later request with the width known meets this
    // result in the cache.
    const CacheKey known{result.width,
                         kh,
                         pw,
                         ph,
                         0.0f,
                         static_cast<std::uint32_t>(AvailableSpace::Kind::MaxContent) |
                             (kw_definite ? 8u : 0u) | (kh_definite ? 16u : 0u) |
                             (content_h ? 64u : 0u)};
    // The content width flag is left out of this key, because run clears it once the width is
    // known. The flag bits written as numbers have to agree with the kKey constants, or the later
    // lookup would miss.
    store(id, known, result, leaf_content);
  }
  return result;
}

// Calls the measure function with sizes inside padding and borders and turns its answer back into
// an outer size. width_exact tells run whether the answer would be the same if the returned width
// had been given.
Size LayoutEngine::run_leaf(const Node& n, const Request& r, const Resolved& rs, Size& content,
                            bool& width_exact) {
  const float pbw = rs.box.pbw(), pbh = rs.box.pbh();
  const float minw = rs.min_w, maxw = rs.max_w, minh = rs.min_h, maxh = rs.max_h;
  MeasureRequest m;
  // A known width smaller than padding and borders leaves zero for the content, not a negative
  // width.
  m.known_width = std::isnan(r.kw) ? kNaN : std::max(0.0f, r.kw - pbw);
  m.known_height = std::isnan(r.kh) ? kNaN : std::max(0.0f, r.kh - pbh);
  m.available_width = shrink_space(r.aw, pbw);
  m.available_height = shrink_space(r.ah, pbh);
  Size c = n.measure(n.context, m);
  float w = r.kw;
  width_exact = false;
  if (std::isnan(w)) {
    w = std::max(clampf(c.width + pbw, minw, maxw), pbw);
    // Text 300 wide with padding of 20 and a maximum of 200 is clamped from 320 to 200, so it is
    // measured again at 180, where it may need more height. With the height already known a second
    // call could not change the box.
    if (w != c.width + pbw && std::isnan(m.known_height)) {
      // The width was clamped: the height follows the width actually used.
      m.known_width = w - pbw;
      c = n.measure(n.context, m);
      width_exact = true;
    } else {
      // Adding and then subtracting the padding can round, so the widths are compared instead of
      // assuming that an unclamped width came back unchanged.
      width_exact = std::isnan(m.known_height) && w - pbw == c.width;
    }
  }
  float h = r.kh;
  if (std::isnan(h)) h = std::max(clampf(c.height + pbh, minh, maxh), pbh);
  // The content extent is at least the box and larger where the measured content overflows it.
  content = {std::max(w, c.width + pbw), std::max(h, c.height + pbh)};
  return {w, h};
}

// Outer size of a child along one axis, margins included, for finding the width of a parent that
// has none yet. max selects max-content over min-content. A hidden or absolute child adds nothing.
// A measured width of 40 with a minimum of 60 and margins of 5 on both sides contributes 70.
float LayoutEngine::contribution(LayoutId child, bool row_axis, bool max, float pct_w,
                                 float pct_h) {
  const Node& cn = nodes_[child];
  if (cn.display == Display::None || cn.position == Position::Absolute) return 0;
  Resolved scratch;
  const Resolved& cr = resolve(child, pct_w, pct_h, scratch);
  const float margins = row_axis ? cr.ml + cr.mr : cr.mt + cr.mb;
  float size = row_axis ? cr.width : cr.height;
  const float mn = row_axis ? cr.min_w : cr.min_h;
  const float mx = row_axis ? cr.max_w : cr.max_h;
  // A size given by the style is used as it is; only an open one costs a layout of the child.
  if (std::isnan(size)) {
    const AvailableSpace mode = max ? AvailableSpace::max_content() : AvailableSpace::min_content();
    Request r{.kw = kNaN,
              .kh = kNaN,
              .kw_definite = false,
              .kh_definite = false,
              .aw = row_axis ? mode : AvailableSpace::max_content(),
              .ah = row_axis ? AvailableSpace::max_content() : mode,
              .pw = pct_w,
              .ph = pct_h,
              .perform = false};
    const Size s = run(child, r);
    size = row_axis ? s.width : s.height;
  }
  return clampf(size, mn, mx) + margins;
}

// Settles its width first, then stacks the children from top to bottom in that width, and takes
// its height from where the stack ends unless one is given. n must be the element inside nodes_,
// since its id is worked out from its address.
Size LayoutEngine::run_block(Node& n, const Style& s, const Request& r, const Resolved& rs) {
  const Box& b = rs.box;
  const float pbw = b.pbw(), pbh = b.pbh();
  const float minw = rs.min_w, maxw = rs.max_w, minh = rs.min_h, maxh = rs.max_h;
  const std::uint32_t first = n.first_child, count = n.child_count;

  float w = r.kw;
  if (std::isnan(w)) {
    float max_c = 0, min_c = 0;
    // Min-content widths are measured only when the available space can make use of them.
    const bool want_min = r.aw.kind != AvailableSpace::Kind::MaxContent;
    for (std::uint32_t i = 0; i < count; ++i) {
      const LayoutId c = children_[first + i];
      // The bases are NaN because the width that fractions would refer to is the one being
      // computed.
      max_c = std::max(max_c, contribution(c, true, true, kNaN, kNaN));
      if (want_min) min_c = std::max(min_c, contribution(c, true, false, kNaN, kNaN));
    }
    float inner = max_c;
    if (r.aw.kind == AvailableSpace::Kind::MinContent) {
      inner = min_c;
    } else if (r.aw.is_definite()) {
      // The block fills the available space between its narrowest and widest content. With
      // contents of 80 and 300, 200 available and 20 of padding and borders, inner is 180 and the
      // block is 200 wide.
      inner = std::min(max_c, std::max(min_c, r.aw.value - pbw));
    }
    w = std::max(clampf(inner + pbw, minw, maxw), pbw);
  }
  const float inner_w = w - pbw;
  // Fractional heights of children resolve only against a height that is both known and definite;
  // otherwise they are treated as unresolved.
  const float pct_h = (!std::isnan(r.kh) && r.kh_definite) ? r.kh - pbh : kNaN;

  float y = b.inner_top();
  float ext_w = 0, ext_h = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LayoutId c = children_[first + i];
    const Node& cn = nodes_[c];
    if (cn.display == Display::None || cn.position == Position::Absolute) continue;
    Resolved scratch;
    const Resolved& cr_ = resolve(c, inner_w, pct_h, scratch);
    const float ml = cr_.ml, mr = cr_.mr, mt = cr_.mt, mb = cr_.mb;
    // A child without a width takes the inner width less its margins, so 200 with margins of 10
    // and 15 gives 175. Its limits are applied here because run takes a known width as final.
    float cw = cr_.width;
    cw = std::isnan(cw) ? clampf(inner_w - ml - mr, cr_.min_w, cr_.max_w)
                        : clampf(cw, cr_.min_w, cr_.max_w);
    cw = std::max(cw, cr_.box.pbw());
    Request cr{
        .kw = cw,
        .kh = kNaN,
        .kw_definite = true,
        .kh_definite = false,
        .aw = AvailableSpace::definite(cw),
        .ah = std::isnan(pct_h) ? r.ah : AvailableSpace::definite(std::max(0.0f, pct_h - mt - mb)),
        .pw = inner_w,
        .ph = pct_h,
        .perform = r.perform};
    const Size cs_size = run(c, cr);
    if (r.perform) {
      Place& placed = places_[c];
      placed.x = b.inner_left() + ml;
      placed.y = y + mt;
      ext_w = std::max(ext_w, placed.x + cs_size.width + mr);
      ext_h = std::max(ext_h, placed.y + cs_size.height + mb);
    }
    // Vertical margins add up and do not collapse: a top margin of 10, a height of 20 and a bottom
    // margin of 5 move y by 35. This runs in measuring passes too, as the height depends on it.
    y += mt + cs_size.height + mb;
  }
  const float content_h = y - b.inner_top();
  float h = r.kh;
  if (std::isnan(h)) h = std::max(clampf(content_h + pbh, minh, maxh), pbh);
  if (r.perform) {
    const std::size_t id = static_cast<std::size_t>(&n - nodes_.data());
    Place& self = places_[id];
    // The content extent reaches at least to the inside of the right border. A child whose outer
    // edge is at 150 in a box 100 wide with 10 of right padding makes it 160.
    self.content_w = std::max(w - b.br, ext_w + b.pr);
    self.content_h = std::max(h - b.bb, ext_h + b.pb);
    // This comes after the extents are set, because layout_absolute only raises them. y is passed
    // on as the bottom of the stacked children.
    layout_absolute(nodes_[id], s, b, {w, h}, false, y);
  }
  return {w, h};
}

// Smallest main size an item may shrink to when its minimum is automatic: its min-content size,
// capped by its maximum and by its own main size. Content needing 120 in an item 80 wide gives 80.
// The result is only returned; the callers store it in automin and set automin_done.
float LayoutEngine::auto_min_main(Item& it, bool row) {
  if (!it.min_main_auto) return it.min_main;
  if (it.automin_done) return it.automin;
  float v = 0;
  // An item whose overflow is not visible along the main axis can shrink freely, so its automatic
  // minimum stays 0.
  if (it.overflow_visible_main) {
    const LayoutId id = it.id;
    const float cross_known = it.cross_known;
    const AvailableSpace cross_avail = it.cross_avail;
    const float max_main = it.max_main, main_size = it.main_size;
    const float pw = it.pct_w, ph = it.pct_h;
    Request r;
    if (row) {
      r = {.kw = kNaN,
           .kh = cross_known,
           .kw_definite = false,
           .kh_definite = true,
           .aw = AvailableSpace::min_content(),
           .ah = cross_avail,
           .pw = pw,
           .ph = ph,
           .perform = false,
           .content_w = true};
    } else {
      r = {.kw = cross_known,
           .kh = kNaN,
           .kw_definite = true,
           .kh_definite = false,
           .aw = std::isnan(cross_known) ? cross_avail : AvailableSpace::definite(cross_known),
           .ah = AvailableSpace::min_content(),
           .pw = pw,
           .ph = ph,
           .perform = false,
           .content_h = true};
    }
    // The content flag in the request makes run pass over the item's own width or height, which
    // would otherwise come back instead of the content's need.
    const Size s = run(id, r);
    v = std::min(row ? s.width : s.height, max_main);
    if (!std::isnan(main_size)) v = std::min(v, main_size);
  }
  return v;
}

// Works on two axes, main and cross, and maps them to width and height only at the edges. It
// collects the items, finds their base sizes, sizes the container, breaks lines, grows or shrinks
// the items, then finds cross sizes and positions, and places the children if asked. Each step
// reads what the one before left in items_ and lines_.
Size LayoutEngine::run_flex(Node& node, const Style& style, const Request& r, const Resolved& rs) {
  const Box& b = rs.box;
  const std::size_t self = static_cast<std::size_t>(&node - nodes_.data());
  // The container's own properties come from the node: its style stays out of the cache.
  const FlexParams& s = flex_of(self);
  const bool row = is_row(s.flex_direction);
  const bool main_rev = is_reverse(s.flex_direction);
  const bool wrap = s.flex_wrap != FlexWrap::NoWrap;
  const bool wrap_rev = s.flex_wrap == FlexWrap::WrapReverse;
  const float pbw = b.pbw(), pbh = b.pbh();
  const float pb_main = row ? pbw : pbh, pb_cross = row ? pbh : pbw;
  const float minw = rs.min_w, maxw = rs.max_w, minh = rs.min_h, maxh = rs.max_h;
  const float min_main_c = row ? minw : minh, max_main_c = row ? maxw : maxh;
  const float min_cross_c = row ? minh : minw, max_cross_c = row ? maxh : maxw;
  const float known_main = row ? r.kw : r.kh;
  const float known_cross = row ? r.kh : r.kw;
  // Known and definite differ: a main size found from content is passed to children as a known
  // number, but fractions inside them must not resolve against it.
  const bool main_definite = !std::isnan(known_main) && (row ? r.kw_definite : r.kh_definite);
  const float inner_cross_known = std::isnan(known_cross) ? kNaN : known_cross - pb_cross;
  const float pct_w = (!std::isnan(r.kw) && r.kw_definite) ? r.kw - pbw : kNaN;
  const float pct_h = (!std::isnan(r.kh) && r.kh_definite) ? r.kh - pbh : kNaN;
  const float pct_main = row ? pct_w : pct_h, pct_cross = row ? pct_h : pct_w;
  // A fractional gap counts as zero while the size it refers to is unknown.
  const float gap_main = nz(len(row ? s.column_gap : s.row_gap, pct_main));
  const float gap_cross = nz(len(row ? s.row_gap : s.column_gap, pct_cross));
  const AvailableSpace avail_main = row ? r.aw : r.ah;
  const AvailableSpace avail_cross = row ? r.ah : r.aw;

  // The items of this container start here on the shared stack. Nested containers push theirs
  // above and cut back before they return, so indices from base to end stay valid across calls to
  // run.
  const std::size_t base = items_.size();
  {
    const Node& n = nodes_[self];
    for (std::uint32_t i = 0; i < n.child_count; ++i) {
      const LayoutId c = children_[n.first_child + i];
      const Node& cs = nodes_[c];
      if (cs.display == Display::None || cs.position == Position::Absolute) continue;
      Item& it = items_.emplace_back();
      it.id = c;
      it.grow = cs.flex_grow;
      it.shrink = cs.flex_shrink;
      Resolved scratch;
      const Resolved& cr = resolve(c, pct_w, pct_h, scratch);
      const float ml = cr.ml, mr = cr.mr, mt = cr.mt, mb = cr.mb;
      it.m_ms = row ? ml : mt;
      it.m_me = row ? mr : mb;
      it.m_cs = row ? mt : ml;
      it.m_ce = row ? mb : mr;
      // Positions are first computed as if nothing were reversed and mirrored at the end. The
      // margins are swapped now so that each is on its proper side after mirroring.
      if (main_rev) std::swap(it.m_ms, it.m_me);
      if (wrap_rev) std::swap(it.m_cs, it.m_ce);
      it.pb_main = row ? cr.box.pbw() : cr.box.pbh();
      it.pb_cross = row ? cr.box.pbh() : cr.box.pbw();
      it.main_size = row ? cr.width : cr.height;
      it.cross_size = row ? cr.height : cr.width;
      it.min_main_auto = row ? cs.min_width_auto : cs.min_height_auto;
      it.min_main = row ? cr.min_w : cr.min_h;
      it.max_main = row ? cr.max_w : cr.max_h;
      it.min_cross = row ? cr.min_h : cr.min_w;
      it.max_cross = row ? cr.max_h : cr.max_w;
      // The main size is clamped here, so a base taken from it already respects the item's limits
      // and its padding.
      if (!std::isnan(it.main_size)) {
        it.main_size = std::max(clampf(it.main_size, it.min_main, it.max_main), it.pb_main);
      }
      it.overflow_visible_main = (row ? cs.overflow_x : cs.overflow_y) == Overflow::Visible;
      it.align = align_of(s.align_items, cs.align_self);
      if (row) {
        // Space across a row is height, which never sizes a box.
        it.cross_avail = AvailableSpace::max_content();
      } else if (!std::isnan(inner_cross_known)) {
        it.cross_avail =
            AvailableSpace::definite(std::max(0.0f, inner_cross_known - it.m_cs - it.m_ce));
      } else {
        it.cross_avail = shrink_space(avail_cross, pb_cross + it.m_cs + it.m_ce);
      }
      it.cross_known = kNaN;
      it.cross_definite = false;
      if (!std::isnan(it.cross_size)) {
        it.cross_known = std::max(clampf(it.cross_size, it.min_cross, it.max_cross), it.pb_cross);
        // A stretched item in a container that does not wrap has its cross size settled in
        // advance, since the one line fills the container: 100 inside with margins of 5 and 5
        // gives 90. With wrapping the line size is not known yet, and stretching waits until the
        // lines are sized.
        it.cross_definite = true;
      } else if (it.align == AlignItems::Stretch && !wrap && !std::isnan(inner_cross_known)) {
        it.cross_known = std::max(
            clampf(inner_cross_known - it.m_cs - it.m_ce, it.min_cross, it.max_cross), it.pb_cross);
        it.cross_definite = true;
      }
      it.pct_w = pct_w;
      it.pct_h = pct_h;
    }
  }
  const std::size_t end = items_.size();
  const std::size_t count = end - base;
  const float gaps_main = count > 1 ? gap_main * static_cast<float>(count - 1) : 0;

  // Flex base and hypothetical main sizes.
  for (std::size_t i = base; i < end; ++i) {
    // The base comes from the flex basis if it resolves, then from the item's own main size, then
    // from its content. The order matters, because a basis overrides a width.
    const float basis = len(nodes_[items_[i].id].flex_basis, pct_main);
    bool content_base = false;
    float fb;
    if (!std::isnan(basis)) {
      fb = std::max(basis, items_[i].pb_main);
    } else if (!std::isnan(items_[i].main_size)) {
      fb = items_[i].main_size;
    } else {
      content_base = true;
      const Item& it = items_[i];
      Request mr;
      if (row) {
        mr = {kNaN,
              it.cross_known,
              false,
              it.cross_definite,
              AvailableSpace::max_content(),
              it.cross_avail,
              pct_w,
              pct_h,
              false};
      } else {
        mr = {
            it.cross_known,
            kNaN,
            it.cross_definite,
            false,
            std::isnan(it.cross_known) ? it.cross_avail : AvailableSpace::definite(it.cross_known),
            AvailableSpace::max_content(),
            pct_w,
            pct_h,
            false};
      }
      // If this container is placing, the child may already place itself while it is measured,
      // which can save the work of the final pass.
      mr.place = r.perform;
      const Size sz = run(it.id, mr);
      fb = row ? sz.width : sz.height;
    }
    items_[i].base = fb;
    items_[i].base_from_basis = !std::isnan(basis);
    (void)content_base;
    // The minimum is applied after the maximum and so wins over it. The hypothetical size decides
    // line breaks and whether a line grows or shrinks.
    float hypo = std::min(fb, items_[i].max_main);
    if (!items_[i].min_main_auto) {
      hypo = std::max(hypo, items_[i].min_main);
    } else if (items_[i].base_from_basis) {
      // A base from the content or from the main size is never below the automatic minimum;
      // only an explicit basis can be.
      Item copy = items_[i];
      const float mn = auto_min_main(copy, row);
      items_[i].automin = mn;
      items_[i].automin_done = true;
      hypo = std::max(hypo, mn);
    }
    items_[i].hypo = std::max(hypo, items_[i].pb_main);
  }

  // The container's main size.
  float main_size = known_main;
  if (std::isnan(main_size)) {
    if (row) {
      float sum_max = 0, sum_min = 0, max_min = 0;
      const bool want_min = avail_main.kind != AvailableSpace::Kind::MaxContent;
      for (std::size_t i = base; i < end; ++i) {
        const LayoutId id = items_[i].id;
        sum_max += contribution(id, true, true, pct_w, pct_h);
        if (want_min) {
          const float mn = contribution(id, true, false, pct_w, pct_h);
          sum_min += mn;
          max_min = std::max(max_min, mn);
        }
      }
      const float max_c = sum_max + gaps_main;
      // A wrapping row can be as narrow as its widest item, a single line needs all of them side
      // by side. Minimums of 50, 70 and 30 with gaps of 10 give 70 when wrapping and 170
      // otherwise.
      const float min_c = wrap ? max_min : sum_min + gaps_main;
      float inner = max_c;
      if (avail_main.kind == AvailableSpace::Kind::MinContent) {
        inner = min_c;
      } else if (avail_main.is_definite()) {
        inner = std::min(max_c, std::max(min_c, avail_main.value - pb_main));
      }
      main_size = clampf(inner + pb_main, min_main_c, max_main_c);
    } else {
      // A column without a height is as tall as its items at their hypothetical sizes, with
      // margins and gaps.
      float sum = gaps_main;
      for (std::size_t i = base; i < end; ++i) {
        sum += items_[i].hypo + items_[i].m_ms + items_[i].m_me;
      }
      main_size = clampf(sum + pb_main, min_main_c, max_main_c);
    }
    main_size = std::max(main_size, pb_main);
  }
  const float inner_main = main_size - pb_main;

  // Lines.
  const std::size_t line_base = lines_.size();
  // An empty container still gets one line, so that line_count is never zero and lines_[line_base]
  // exists.
  if (!wrap || count == 0) {
    lines_.push_back({static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(end), 0, 0});
  } else {
    std::size_t start = base;
    float sum = 0;
    for (std::size_t i = base; i < end; ++i) {
      const float outer = items_[i].hypo + items_[i].m_ms + items_[i].m_me;
      // The test on start lets an item wider than the container stand alone on its line. With 100
      // inside, a gap of 10 and three items of 40, two take 90 and the third would need 140, so it
      // begins the next line.
      if (i > start && sum + gap_main + outer > inner_main + kFitSlack) {
        lines_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i), 0, 0});
        start = i;
        sum = outer;
      } else {
        sum += (i > start ? gap_main : 0) + outer;
      }
    }
    lines_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), 0, 0});
  }
  const std::size_t line_end = lines_.size();

  // Resolving the flexible lengths, line by line.
  for (std::size_t l = line_base; l < line_end; ++l) {
    const std::size_t lb = lines_[l].begin, le = lines_[l].end;
    if (lb == le) continue;
    const float gaps = gap_main * static_cast<float>(le - lb - 1);
    float sum_hypo = gaps;
    for (std::size_t i = lb; i < le; ++i)
      sum_hypo += items_[i].hypo + items_[i].m_ms + items_[i].m_me;
    // The direction is chosen once per line from the hypothetical sizes and does not change while
    // items are being frozen.
    const bool grow = sum_hypo < inner_main;
    for (std::size_t i = lb; i < le; ++i) {
      Item& it = items_[i];
      it.target = it.hypo;
      const float factor = grow ? it.grow : it.shrink;
      // An item without a factor keeps its hypothetical size, as does one whose limit already
      // moved it against the direction of the line, such as an item cut by its maximum in a line
      // that grows.
      it.frozen = factor == 0 || (grow && it.base > it.hypo) || (!grow && it.base < it.hypo);
    }
    auto used_space = [&]() {
      float used = gaps;
      for (std::size_t i = lb; i < le; ++i) {
        const Item& it = items_[i];
        // Frozen items count with their final size and the others with their base, so what remains
        // is always measured from the bases and not from the previous round.
        used += (it.frozen ? it.target : it.base) + it.m_ms + it.m_me;
      }
      return used;
    };
    const float initial_free = inner_main - used_space();
    // For finite sizes each round freezes at least one item that is still flexible, so as many
    // rounds as items are enough, and the extra one finds none left and stops.
    for (std::size_t round = 0; round <= le - lb; ++round) {
      bool any = false;
      float sum_factors = 0, sum_scaled = 0;
      for (std::size_t i = lb; i < le; ++i) {
        const Item& it = items_[i];
        if (it.frozen) continue;
        any = true;
        sum_factors += grow ? it.grow : it.shrink;
        sum_scaled += it.shrink * std::max(0.0f, it.base - it.pb_main);
      }
      if (!any) break;
      float remaining = inner_main - used_space();
      // Factors that sum to less than 1 hand out only that part of the space: one item with a grow
      // factor of 0.5 and 100 free gets 50.
      if (sum_factors < 1) {
        const float scaled = initial_free * sum_factors;
        if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
      }
      for (std::size_t i = lb; i < le; ++i) {
        Item& it = items_[i];
        if (it.frozen) continue;
        if (!std::isfinite(remaining) || remaining == 0) {
          it.target = it.base;
        } else if (grow) {
          it.target = it.base + remaining * (it.grow / sum_factors);
        } else if (sum_scaled > 0) {
          // Shrinking is weighted by base size without padding, so large items give up more. Bases
          // of 200 and 100 with equal factors and an overflow of 60 lose 40 and 20.
          const float scaled = it.shrink * std::max(0.0f, it.base - it.pb_main);
          it.target = it.base + remaining * (scaled / sum_scaled);
        } else {
          it.target = it.base;
        }
      }
      float total = 0;
      for (std::size_t i = lb; i < le; ++i) {
        if (items_[i].frozen) continue;
        float mn = items_[i].min_main;
        if (items_[i].min_main_auto && (grow && !items_[i].base_from_basis)) {
          mn = 0;  // growing from a base at or above the automatic minimum
        } else if (items_[i].min_main_auto) {
          // The automatic minimum costs a layout, so it is computed once for each item and kept
          // for later rounds.
          if (!items_[i].automin_done) {
            Item copy = items_[i];
            const float v = auto_min_main(copy, row);
            items_[i].automin = v;
            items_[i].automin_done = true;
          }
          mn = items_[i].automin;
        }
        Item& it = items_[i];
        const float clamped = std::max(clampf(it.target, mn, it.max_main), it.pb_main);
        // Positive when a minimum raised the item, negative when a maximum cut it.
        it.violation = clamped - it.target;
        it.target = clamped;
        total += it.violation;
      }
      // Only one side of violations is frozen in a round. Three items with base 0 and a grow
      // factor of 1 in 300 want 100 each; if one is capped at 50, the total is -50, that item is
      // frozen, and the other two share 250 in the next round, 125 each.
      for (std::size_t i = lb; i < le; ++i) {
        Item& it = items_[i];
        if (it.frozen) continue;
        if (total == 0 || (total > 0 && it.violation > 0) || (total < 0 && it.violation < 0)) {
          it.frozen = true;
        }
      }
    }
  }

  // Hypothetical cross sizes.
  for (std::size_t i = base; i < end; ++i) {
    if (!std::isnan(items_[i].cross_known)) {
      items_[i].cross = items_[i].cross_known;
      continue;
    }
    const Item& it = items_[i];
    Request cr;
    // The cross size is measured at the final main size, since the height of wrapped text depends
    // on the width the item ended up with.
    if (row) {
      cr = {.kw = it.target,
            .kh = kNaN,
            .kw_definite = main_definite,
            .kh_definite = false,
            .aw = AvailableSpace::definite(it.target),
            .ah = it.cross_avail,
            .pw = pct_w,
            .ph = pct_h,
            .perform = false};
    } else {
      cr = {.kw = kNaN,
            .kh = it.target,
            .kw_definite = false,
            .kh_definite = main_definite,
            .aw = it.cross_avail,
            .ah = AvailableSpace::definite(it.target),
            .pw = pct_w,
            .ph = pct_h,
            .perform = false};
    }
    cr.place = r.perform;
    const Size sz = run(it.id, cr);
    items_[i].cross =
        std::max(clampf(row ? sz.height : sz.width, it.min_cross, it.max_cross), it.pb_cross);
  }

  // Line cross sizes and the container's cross size.
  float sum_lines = 0;
  for (std::size_t l = line_base; l < line_end; ++l) {
    float c = 0;
    for (std::size_t i = lines_[l].begin; i < lines_[l].end; ++i) {
      // The largest outer cross size in a line sets the size of that line.
      c = std::max(c, items_[i].cross + items_[i].m_cs + items_[i].m_ce);
    }
    lines_[l].cross = c;
    sum_lines += c;
  }
  const std::size_t line_count = line_end - line_base;
  const float gaps_cross = line_count > 1 ? gap_cross * static_cast<float>(line_count - 1) : 0;
  float cross_size = known_cross;
  if (std::isnan(cross_size)) {
    cross_size =
        std::max(clampf(sum_lines + gaps_cross + pb_cross, min_cross_c, max_cross_c), pb_cross);
  }
  const float inner_cross = cross_size - pb_cross;
  // Without wrapping the single line takes the whole inner cross size, even when the items are
  // smaller or larger. Alignment and stretching then work against the container.
  if (!wrap) lines_[line_base].cross = inner_cross;

  // Lines across the cross axis.
  {
    float free = inner_cross - sum_lines - gaps_cross;
    float offset = 0, between = 0;
    if (wrap) {
      switch (s.align_content) {
        case AlignContent::Normal:
        case AlignContent::Stretch:
          // Spare space is shared equally among the lines: 30 over 3 lines adds 10 to each. When
          // space is lacking, the lines keep their size.
          if (free > 0) {
            for (std::size_t l = line_base; l < line_end; ++l) {
              lines_[l].cross += free / static_cast<float>(line_count);
            }
          }
          break;
        case AlignContent::Start:
          break;
        case AlignContent::End:
          offset = free;
          break;
        case AlignContent::Center:
          offset = free / 2;
          break;
        case AlignContent::SpaceBetween:
          distribute(JustifyContent::SpaceBetween, free, line_count, offset, between);
          break;
        case AlignContent::SpaceAround:
          distribute(JustifyContent::SpaceAround, free, line_count, offset, between);
          break;
        case AlignContent::SpaceEvenly:
          distribute(JustifyContent::SpaceEvenly, free, line_count, offset, between);
          break;
      }
    }
    float pos = offset;
    for (std::size_t l = line_base; l < line_end; ++l) {
      lines_[l].cross_offset = pos;
      pos += lines_[l].cross + gap_cross + between;
    }
  }

  // Stretching, then the positions on both axes.
  for (std::size_t l = line_base; l < line_end; ++l) {
    const Line line = lines_[l];
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items_[i];
      // Only items without a cross size of their own stretch. The item was measured at its content
      // size before; the final pass lays it out again at this one, and it counts as definite so
      // that fractions inside it resolve.
      if (it.align == AlignItems::Stretch && std::isnan(it.cross_size)) {
        it.cross = std::max(clampf(line.cross - it.m_cs - it.m_ce, it.min_cross, it.max_cross),
                            it.pb_cross);
        it.cross_definite = true;
      }
    }
    const std::size_t k = line.end - line.begin;
    if (k == 0) continue;
    float used = gap_main * static_cast<float>(k - 1);
    for (std::size_t i = line.begin; i < line.end; ++i) {
      used += items_[i].target + items_[i].m_ms + items_[i].m_me;
    }
    float offset = 0, between = 0;
    distribute(s.justify_content, inner_main - used, k, offset, between);
    float pos = offset;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items_[i];
      it.main_pos = pos + it.m_ms;
      pos += it.m_ms + it.target + it.m_me + gap_main + between;
      // Mirrors the position in a reversed direction: with 300 inside, an item of 100 at position
      // 0 moves to 200.
      if (main_rev) it.main_pos = inner_main - it.main_pos - it.target;
      float cp = it.m_cs;
      switch (it.align) {
        case AlignItems::Start:
        case AlignItems::Stretch:
        case AlignItems::Baseline:
          break;
        case AlignItems::End:
          cp = line.cross - it.cross - it.m_ce;
          break;
        case AlignItems::Center:
          // The margins are taken out before halving, so the outer box is centred and not the item
          // alone.
          cp = (line.cross - it.cross - it.m_cs - it.m_ce) / 2 + it.m_cs;
          break;
      }
      it.cross_pos = line.cross_offset + cp;
      // WrapReverse mirrors across the whole container, which reverses the order of the lines as
      // well as the positions within them.
      if (wrap_rev) it.cross_pos = inner_cross - it.cross_pos - it.cross;
    }
  }

  const float w = row ? main_size : cross_size;
  const float h = row ? cross_size : main_size;
  if (r.perform) {
    float ext_w = 0, ext_h = 0;
    for (std::size_t i = base; i < end; ++i) {
      const Item& it = items_[i];
      const float kw = row ? it.target : it.cross;
      const float kh = row ? it.cross : it.target;
      const bool kwd = row ? main_definite : it.cross_definite;
      const bool khd = row ? it.cross_definite : main_definite;
      Request cr{.kw = kw,
                 .kh = kh,
                 .kw_definite = kwd,
                 .kh_definite = khd,
                 .aw = AvailableSpace::definite(kw),
                 .ah = AvailableSpace::definite(kh),
                 .pw = pct_w,
                 .ph = pct_h,
                 .perform = true};
      // Each child is run at its final size, and a placement made while measuring can answer it at
      // once. The position is written after the call and is relative to the border box of the
      // container.
      run(it.id, cr);
      Place& cn = places_[it.id];
      cn.x = b.inner_left() + (row ? it.main_pos : it.cross_pos);
      cn.y = b.inner_top() + (row ? it.cross_pos : it.main_pos);
      // The margins were swapped for reversed directions, so the one on the physical right or
      // bottom has to be picked back out here.
      const float m_right = row ? (main_rev ? it.m_ms : it.m_me) : (wrap_rev ? it.m_cs : it.m_ce);
      const float m_bottom = row ? (wrap_rev ? it.m_cs : it.m_ce) : (main_rev ? it.m_ms : it.m_me);
      ext_w = std::max(ext_w, cn.x + kw + m_right);
      ext_h = std::max(ext_h, cn.y + kh + m_bottom);
    }
    Place& me = places_[self];
    me.content_w = std::max(w - b.br, ext_w + b.pr);
    me.content_h = std::max(h - b.bb, ext_h + b.pb);
    // Absolute children come last, once the container's size and extents are known, and while this
    // container's entries are still on the stacks.
    layout_absolute(nodes_[self], style, b, {w, h}, true, 0);
  }
  // Cutting the stacks back to where they began restores the view of the enclosing container, so
  // any new early return would have to do the same.
  items_.resize(base);
  lines_.resize(line_base);
  return {w, h};
}

// Sizes and places the absolute direct children of a container that is already laid out, against
// its area inside the borders. Their fractions refer to that area, padding included, unlike those
// of children in the flow. node must be an element of nodes_, since its id comes from its address.
void LayoutEngine::layout_absolute(Node& node, const Style& s, const Box& b, Size size, bool flex,
                                   float block_y) {
  const std::size_t self = static_cast<std::size_t>(&node - nodes_.data());
  const float cb_w = size.width - b.bl - b.br;
  const float cb_h = size.height - b.bt - b.bb;
  // Most of the work is skipped through the flag that add_node computed, without going over the
  // children.
  if (!nodes_[self].has_absolute) return;
  const std::uint32_t first = nodes_[self].first_child, count = nodes_[self].child_count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LayoutId c = children_[first + i];
    if (nodes_[c].display == Display::None || nodes_[c].position != Position::Absolute) continue;
    const Style& cs = *nodes_[c].style;
    const float ml = nz(len(cs.margin.left, cb_w)), mr = nz(len(cs.margin.right, cb_w));
    const float mt = nz(len(cs.margin.top, cb_w)), mb = nz(len(cs.margin.bottom, cb_w));
    const float il = len(cs.looks().inset.left, cb_w), ir = len(cs.looks().inset.right, cb_w);
    const float it = len(cs.looks().inset.top, cb_h), ib = len(cs.looks().inset.bottom, cb_h);
    const float cminw = nz(len(cs.min_width, cb_w)), cmaxw = none_inf(len(cs.max_width, cb_w));
    const float cminh = nz(len(cs.min_height, cb_h)), cmaxh = none_inf(len(cs.max_height, cb_h));
    float cw = len(cs.width, cb_w);
    // Insets on both sides fix an open width: an area of 200 with insets of 10 and 20 and no
    // margins gives 170. A width from the style comes first, and the limits are applied to either.
    if (std::isnan(cw) && !std::isnan(il) && !std::isnan(ir)) cw = cb_w - il - ir - ml - mr;
    if (!std::isnan(cw)) cw = clampf(cw, cminw, cmaxw);
    float ch = len(cs.height, cb_h);
    if (std::isnan(ch) && !std::isnan(it) && !std::isnan(ib)) ch = cb_h - it - ib - mt - mb;
    if (!std::isnan(ch)) ch = clampf(ch, cminh, cmaxh);
    // With the width still open, the child gets what the insets and margins leave, and never less
    // than zero.
    const float avail_w = std::max(0.0f, cb_w - nz(il) - nz(ir) - ml - mr);
    const float avail_h = std::max(0.0f, cb_h - nz(it) - nz(ib) - mt - mb);
    Request cr{.kw = cw,
               .kh = ch,
               .kw_definite = !std::isnan(cw),
               .kh_definite = !std::isnan(ch),
               .aw = AvailableSpace::definite(std::isnan(cw) ? avail_w : cw),
               .ah = AvailableSpace::definite(std::isnan(ch) ? avail_h : ch),
               .pw = cb_w,
               .ph = cb_h,
               .perform = true};
    const Size sz = run(c, cr);
    // The static position: where the box would stand as the only child.
    float sx = b.inner_left() + ml, sy = b.inner_top() + mt;
    if (flex) {
      const bool row = is_row(s.flex_direction);
      const float inner_w = size.width - b.pbw(), inner_h = size.height - b.pbh();
      const float free_main = (row ? inner_w - sz.width - ml - mr : inner_h - sz.height - mt - mb);
      const float free_cross = (row ? inner_h - sz.height - mt - mb : inner_w - sz.width - ml - mr);
      float main_off = 0, between = 0;
      JustifyContent j = s.justify_content;
      // distribute counts from the left or top, so in a reversed direction Start and End trade
      // places.
      if (is_reverse(s.flex_direction)) {
        if (j == JustifyContent::Start) {
          j = JustifyContent::End;
        } else if (j == JustifyContent::End) {
          j = JustifyContent::Start;
        }
      }
      // The child is treated as the only box: with 60 free, SpaceAround and SpaceEvenly both give
      // an offset of 30, which centres it.
      distribute(j, free_main, 1, main_off, between);
      float cross_off = 0;
      switch (align_of(s.align_items, cs.align_self)) {
        case AlignItems::End:
          cross_off = free_cross;
          break;
        case AlignItems::Center:
          cross_off = free_cross / 2;
          break;
        default:
          break;
      }
      // Mirrors the cross offset: with 40 free, an offset of 0 becomes 40 and a centred one stays
      // at 20.
      if (s.flex_wrap == FlexWrap::WrapReverse) cross_off = free_cross - cross_off;
      sx += row ? main_off : cross_off;
      sy += row ? cross_off : main_off;
    } else {
      // In a block the vertical fallback position is block_y, where the stacked children end, plus
      // the child's top margin.
      sy = block_y + mt;
    }
    Place& cn = places_[c];
    // The left inset wins when both are given, the right one counts only without it, and the
    // static position is used when neither resolves. The borders are added because positions start
    // at the border box.
    cn.x = !std::isnan(il)   ? b.bl + il + ml
           : !std::isnan(ir) ? b.bl + cb_w - ir - sz.width - mr
                             : sx;
    cn.y = !std::isnan(it)   ? b.bt + it + mt
           : !std::isnan(ib) ? b.bt + cb_h - ib - sz.height - mb
                             : sy;
    Place& me = places_[self];
    // An absolute child that reaches beyond the content so far enlarges the content extent; it
    // does not change the container's own size.
    me.content_w = std::max(me.content_w, cn.x + sz.width + mr);
    me.content_h = std::max(me.content_h, cn.y + sz.height + mb);
  }
}

}  // namespace marvek::ui
