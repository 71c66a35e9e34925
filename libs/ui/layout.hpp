#pragma once

// The layout solver: CSS flexbox and a plain block flow for the subset that `Style` describes,
// over nodes that are rebuilt every frame. Sizes are border-box. Node storage is kept between
// frames, so a warm frame allocates nothing per node.
//
// Deliberate differences from CSS: vertical margins of block siblings do not collapse; an
// absolutely positioned box is placed in its parent's padding box whether or not the parent is
// positioned; auto margins count as 0.

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/style.hpp"

namespace marvek::ui {

using LayoutId = std::uint32_t;

// Space offered to a box whose size is not fixed by its parent.
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;

  static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
  friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

// What a measured leaf (text, an image) is asked: its content-box size, with the width or
// height fixed when `known_*` is not NaN.
struct MeasureRequest {
  float known_width = std::numeric_limits<float>::quiet_NaN();
  float known_height = std::numeric_limits<float>::quiet_NaN();
  AvailableSpace available_width;
  AvailableSpace available_height;
};

// Given the width it returned as `known_width`, the height still unknown, a measure returns the
// same size: layout reuses a measurement for the width found.
using MeasureFn = Size (*)(void* context, const MeasureRequest& request);

class LayoutEngine {
 public:
  // Forgets every node; the storage stays.
  void clear();
  void set_rem_size(float px) {
    rem_ = px;
    unshare();
  }
  float rem_size() const { return rem_; }

  // `style` must stay valid until the next clear().
  LayoutId add_node(const Style* style, std::span<const LayoutId> children);
  LayoutId add_leaf(const Style* style, MeasureFn measure, void* context);

  // Lays `root` out as the only child of a block viewport of the given size.
  void compute(LayoutId root, Size viewport);
  // Lays `root` out at a fixed size (a row of a virtual list).
  void compute_at(LayoutId root, Size size);
  // The size `root` takes in the given space, without placing its children.
  Size measure(LayoutId root, AvailableSpace width, AvailableSpace height);

  // Border box relative to the origin of the root it was computed under.
  Bounds bounds(LayoutId id) const {
    const Place& p = places_[id];
    return {{p.abs_x, p.abs_y}, {p.w, p.h}};
  }
  // The extent of the content (children and the end padding) from the border-box origin: what
  // a scrolling box can scroll over.
  Size content_size(LayoutId id) const { return {places_[id].content_w, places_[id].content_h}; }
  std::size_t node_count() const { return nodes_.size(); }

 private:
  static constexpr int kCacheSlots = 5;
  struct Request {
    float kw, kh;  // known border-box size, NaN when free
    bool kw_definite, kh_definite;
    AvailableSpace aw, ah;
    float pw, ph;  // containing block's inner size for fractions, NaN when indefinite
    bool perform;
    // Measures the content alone, as if the box's own width or height were auto: the
    // automatic minimum size of a flex item.
    bool content_w = false;
    bool content_h = false;
    // Asked by a container that is placing its children, which will most likely place this
    // box at the size measured: the measurement places the box's subtree too, so that the
    // placing request that follows finds the subtree done.
    bool place = false;
  };
  // A request as compared bit for bit: the one NaN the solver uses compares equal to itself.
  struct CacheKey {
    float kw, kh, pw, ph, aw_value;
    std::uint32_t flags;  // available-width kind and the four flags
  };
  // Bit for bit, field by field: the key is built in registers, and a byte-wise compare of
  // it would read back through memory what was just stored in pieces.
  static bool same_key(const CacheKey& a, const CacheKey& b) {
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return ((bits(a.kw) ^ bits(b.kw)) | (bits(a.kh) ^ bits(b.kh)) | (bits(a.pw) ^ bits(b.pw)) |
            (bits(a.ph) ^ bits(b.ph)) | (bits(a.aw_value) ^ bits(b.aw_value)) |
            (a.flags ^ b.flags)) == 0;
  }
  struct CacheEntry {
    CacheKey key;
    Size result;
    Size leaf_content;  // a leaf's content extent
  };
  struct Box {
    float pt = 0, pr = 0, pb = 0, pl = 0;
    float bt = 0, br = 0, bb = 0, bl = 0;
    float pbw() const { return pl + pr + bl + br; }
    float pbh() const { return pt + pb + bt + bb; }
    float inner_left() const { return bl + pl; }
    float inner_top() const { return bt + pt; }
  };

  // A box's lengths in px for given percentage bases.
  struct Resolved {
    Box box;
    float ml, mr, mt, mb;
    float width, height;  // NaN: auto, or a fraction of an unknown size
    float min_w, max_w, min_h, max_h;
  };
  // What a flex container reads of its own style.
  struct FlexParams {
    FlexDirection flex_direction = FlexDirection::Row;
    FlexWrap flex_wrap = FlexWrap::NoWrap;
    AlignItems align_items = AlignItems::Stretch;
    AlignContent align_content = AlignContent::Normal;
    JustifyContent justify_content = JustifyContent::Start;
    Length row_gap, column_gap;
  };
  // The hot part of a node, one cache line: what a run of the node or of its parent reads.
  // Its placement, cache, fixed lengths and flex parameters live in parallel arrays.
  struct alignas(64) Node {
    MeasureFn measure = nullptr;
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    std::uint8_t cache_count = 0;
    std::uint8_t cache_next = 0;
    // What a parent reads of its children, copied here so that it does not have to visit
    // every child's style.
    Display display = Display::Block;
    Position position = Position::Relative;
    AlignSelf align_self = AlignSelf::Auto;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    bool relative_w : 1 = false;  // the box resolves fractions against its parent's width
    bool relative_h : 1 = false;
    bool min_width_auto : 1 = true;
    bool min_height_auto : 1 = true;
    bool width_auto : 1 = true;
    bool height_auto : 1 = true;
    bool width_fixed : 1 = false;   // px or rem
    bool has_absolute : 1 = false;  // a child is placed out of flow
    // Nothing in the subtree below resolves a fraction of this box's sizes or wraps, so a
    // layout with a size found is the layout with that size given, definite or not.
    bool placeable : 1 = false;
    // The subtree is placed as `Cache::placed` says (set when a placing run ends; any later
    // placing run of a descendant happens inside a placing run of this box).
    bool placed : 1 = false;
    // Of the default style: the lengths and flex parameters are the shared ones.
    bool shared : 1 = false;
    float flex_grow = 0;
    float flex_shrink = 1;
    Length flex_basis;
    const Style* style = nullptr;
    void* context = nullptr;
  };
  static_assert(sizeof(Node) == 64);
  // Where a placing run put the node: written by its parent and read back for its bounds.
  struct Place {
    float w = 0, h = 0, x = 0, y = 0;
    float content_w = 0, content_h = 0;
    float abs_x = 0, abs_y = 0;
  };
  // Aligned, so that the placing key and the first entry, what most runs touch, share a line.
  struct alignas(64) Cache {
    CacheKey placed;  // the placing request the subtree was last placed for
    CacheEntry entries[kCacheSlots];
  };
  struct Item {
    LayoutId id;
    float grow, shrink;
    float m_ms, m_me, m_cs, m_ce;  // margins: main start/end, cross start/end (logical)
    float pb_main, pb_cross;
    float main_size, cross_size;  // the style's sizes, NaN when auto
    float min_main, max_main, min_cross, max_cross;
    bool min_main_auto;
    bool overflow_visible_main;
    bool automin_done;
    bool frozen;
    bool cross_definite;
    bool base_from_basis;
    AlignItems align;
    AvailableSpace cross_avail;
    float cross_known;
    float base, hypo, target, violation, automin;
    float cross;
    float main_pos, cross_pos;
    float pct_w, pct_h;  // the container's inner size, the base of the item's fractions
  };
  struct Line {
    std::uint32_t begin, end;  // item range
    float cross = 0;
    float cross_offset = 0;
  };

  void classify(LayoutId id);
  // Gives the nodes of the shared style their own copies before the shared one is replaced.
  void unshare();
  const FlexParams& flex_of(LayoutId id) const {
    return nodes_[id].shared ? shared_flex_ : flex_[id];
  }
  void reserve_stacks();
  // Definiteness does not count for a placeable box: nothing in it resolves a fraction.
  // The flag bits of a cache key, above the available-width kind in the low bits.
  static constexpr std::uint32_t kKeyWidthDefinite = 8u;
  static constexpr std::uint32_t kKeyHeightDefinite = 16u;
  static constexpr std::uint32_t kKeyContentWidth = 32u;
  static constexpr std::uint32_t kKeyContentHeight = 64u;
  static constexpr std::uint32_t kDefiniteFlags = kKeyWidthDefinite | kKeyHeightDefinite;
  void grow_side_arrays();
  Size run(LayoutId id, const Request& r);
  void store(LayoutId id, const CacheKey& key, Size result, Size leaf_content) {
    Node& n = nodes_[id];
    Cache& c = caches_[id];
    CacheEntry& e = c.entries[n.cache_next];
    e.key = key;
    e.result = result;
    if (n.measure != nullptr) e.leaf_content = leaf_content;
    n.cache_next =
        static_cast<std::uint8_t>(n.cache_next + 1 == kCacheSlots ? 0 : n.cache_next + 1);
    n.cache_count = static_cast<std::uint8_t>(std::min<int>(n.cache_count + 1, kCacheSlots));
  }
  // `width_exact`: the result is also the one for the width found given.
  Size run_leaf(const Node& n, const Request& r, const Resolved& rs, Size& content,
                bool& width_exact);
  Size run_block(Node& n, const Style& s, const Request& r, const Resolved& rs);
  Size run_flex(Node& n, const Style& s, const Request& r, const Resolved& rs);
  Resolved compute_resolved(const Style& s, float pw, float ph) const;
  // The node's lengths: its fixed ones, or `scratch` filled for these bases.
  const Resolved& resolve(LayoutId id, float pw, float ph, Resolved& scratch) const {
    const Node& n = nodes_[id];
    if (!n.relative_w && !n.relative_h) return n.shared ? shared_fixed_ : fixed_[id];
    scratch = compute_resolved(*n.style, pw, ph);
    return scratch;
  }
  void layout_absolute(Node& n, const Style& s, const Box& b, Size size, bool flex, float block_y);
  void place_absolute(LayoutId root, float x, float y);
  float auto_min_main(Item& it, bool row);
  float contribution(LayoutId child, bool row_axis, bool max, float pct_w, float pct_h);
  Box resolve_box(const Style& s, float pw) const;
  float len(const Length& l, float parent) const { return resolve_length(l, parent, rem_); }

  float rem_ = kRemPx;
  std::vector<Node> nodes_;
  std::vector<Place> places_;  // parallel to nodes_
  // Parallel to nodes_: the parent that last took the node as a child, and the smallest id in
  // its subtree.
  struct Link {
    LayoutId parent;
    LayoutId low;
  };
  static constexpr LayoutId kNoParent = std::numeric_limits<LayoutId>::max();
  std::vector<Link> links_;
  // Parallel to nodes_, and left uninitialised: a cache is read only up to its count, the
  // others are filled by classify.
  std::unique_ptr<Cache[]> caches_;
  std::unique_ptr<Resolved[]> fixed_;
  std::unique_ptr<FlexParams[]> flex_;
  std::size_t side_capacity_ = 0;
  // The classification of the default style, which most leaves share.
  const Style* shared_style_ = nullptr;
  Node shared_node_;
  Resolved shared_fixed_{};
  FlexParams shared_flex_;
  std::vector<LayoutId> children_;
  std::vector<Item> items_;  // a stack shared by nested flex containers
  std::vector<Line> lines_;
  std::vector<std::uint8_t> reached_;  // place_absolute's scratch
};

}  // namespace marvek::ui
