// The layout solver against Chromium: the box trees of testdata/layout_cases.txt, in CSS terms,
// are built with the element builders, laid out, and compared box by box with the rectangles
// Chromium gave them (testdata/layout_expected.txt, written by tools/ui-layout-vectors).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

// The nodes of a case are kept in a flat list in file order, each parent before its children. The
// tree is implied by depth alone, so reordering the list would change who holds whom.
struct CaseNode {
  bool text = false;
  std::string id;
  std::string css;  // div: declarations; text: the content
  int depth = 0;
};

struct LayoutCase {
  std::string name;
  Size viewport;
  std::vector<CaseNode> nodes;
};

// Strips spaces only, not tabs. A string of nothing but spaces gives an empty string, which
// load_cases relies on to skip blank lines.
std::string trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reads line by line: a case header starts a new LayoutCase, and the node lines after it go to the
// last case started. A node line therefore needs a header somewhere before it.
std::vector<LayoutCase> load_cases() {
  std::ifstream in(std::string(MARVEK_UI_TESTDATA) + "/layout_cases.txt");
  std::vector<LayoutCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    // The empty test has to come first, since it guards the [0] that follows.
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    if (line.rfind("case ", 0) == 0) {
      LayoutCase c;
      std::istringstream s(line.substr(5));
      std::string size;
      s >> c.name >> size;
      // "400x300" splits at the x into a viewport 400 wide and 300 high. A size that is not
      // numeric makes std::stof throw.
      const auto x = size.find('x');
      c.viewport = {std::stof(size.substr(0, x)), std::stof(size.substr(x + 1))};
      cases.push_back(c);
      continue;
    }
    // Nothing needs closing here, because the next header starts a new case by itself.
    if (line == "end") continue;
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string body = line.substr(indent);
    CaseNode n;
    // Two spaces make one level, so an indent of 4 gives depth 2. The indent is a valid position
    // because blank lines were skipped above.
    n.depth = static_cast<int>(indent / 2);
    if (body.rfind("text ", 0) == 0) {
      n.text = true;
      const auto q = body.find('"');
      n.id = trim(body.substr(5, q - 5));
      // The content runs from the first quote to the last one on the line, so quotes inside the
      // text are kept.
      n.css = body.substr(q + 1, body.rfind('"') - q - 1);
    } else {
      const auto colon = body.find(':');
      // The id starts after the four characters of "div " and ends at the first colon. For "div a:
      // width:10px" the id is "a" and the css " width:10px", whose own colons are left for build
      // to split. Without a colon the rest of the line is the id and the css stays empty.
      n.id = trim(body.substr(4, colon == std::string::npos ? std::string::npos : colon - 4));
      if (colon != std::string::npos) n.css = body.substr(colon + 1);
    }
    cases.back().nodes.push_back(n);
  }
  return cases;
}

using Expected = std::map<std::string, std::map<std::string, Bounds>>;

// The file is parsed on the first call and the map is shared by later ones. It is keyed by case
// name, then by box id, so a repeated id within a case would overwrite the earlier rectangle.
const Expected& expected() {
  static const Expected all = [] {
    Expected e;
    std::ifstream in(std::string(MARVEK_UI_TESTDATA) + "/layout_expected.txt");
    std::string line, current;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("case ", 0) == 0) {
        // The whole rest of the line is the name, and it has to equal the one load_cases read for
        // the lookup to succeed.
        current = line.substr(5);
        continue;
      }
      std::istringstream s(line);
      std::string id, first;
      Bounds b;
      s >> id >> first;
      if (first == "none") {
        b = {{std::nanf(""), std::nanf("")}, {0, 0}};  // no box: only the size is compared
      } else {
        b.origin.x = std::stof(first);
        s >> b.origin.y >> b.size.width >> b.size.height;
      }
      e[current][id] = b;
    }
    return e;
  }();
  return all;
}

// The suffix picks the unit: "1.5rem" gives rem(1.5) and "50%" gives percent(50). A bare number
// such as "0" falls through to pixels, and text with no leading number makes std::stof throw.
Length length(const std::string& v) {
  if (v == "auto") return auto_length();
  if (v.ends_with("rem")) return rem(std::stof(v.substr(0, v.size() - 3)));
  if (v.ends_with("px")) return px(std::stof(v.substr(0, v.size() - 2)));
  if (v.ends_with("%")) return percent(std::stof(v.substr(0, v.size() - 1)));
  return px(std::stof(v));
}

std::vector<std::string> words(const std::string& v) {
  std::vector<std::string> out;
  std::istringstream s(v);
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// CSS box shorthands: one to four values.
Edges<Length> edges(const std::string& v) {
  // Missing values are filled in as CSS does: "1px 2px 3px" yields 1px, 2px, 3px, 2px, as the
  // fourth copies the second, not the first. The value must hold at least one word.
  const auto w = words(v);
  const Length a = length(w[0]);
  const Length b = w.size() > 1 ? length(w[1]) : a;
  const Length c = w.size() > 2 ? length(w[2]) : a;
  const Length d = w.size() > 3 ? length(w[3]) : b;
  return {a, b, c, d};
}

// Also serves align-self, through a cast in apply. Any word not listed here, not just "stretch",
// means Stretch.
AlignItems align_items(const std::string& v) {
  if (v == "flex-start" || v == "start") return AlignItems::Start;
  if (v == "flex-end" || v == "end") return AlignItems::End;
  if (v == "center") return AlignItems::Center;
  if (v == "baseline") return AlignItems::Baseline;
  return AlignItems::Stretch;
}

// "flex-start" and any word not listed end up as Start.
JustifyContent justify(const std::string& v) {
  if (v == "flex-end" || v == "end") return JustifyContent::End;
  if (v == "center") return JustifyContent::Center;
  if (v == "space-between") return JustifyContent::SpaceBetween;
  if (v == "space-around") return JustifyContent::SpaceAround;
  if (v == "space-evenly") return JustifyContent::SpaceEvenly;
  return JustifyContent::Start;
}

Overflow overflow(const std::string& v) {
  if (v == "hidden") return Overflow::Hidden;
  if (v == "scroll") return Overflow::Scroll;
  return Overflow::Visible;
}

// Sets one declaration on the div, either through a builder method or directly in the style that
// style_ref exposes. An unknown property fails the test, but an unknown keyword value mostly falls
// back to a default without a word, so a new keyword in the case file needs a branch here.
void apply(Div& d, const std::string& key, const std::string& v) {
  Style& s = d.style_ref();
  if (key == "display") {
    s.display = v == "flex" ? Display::Flex : v == "none" ? Display::None : Display::Block;
  } else if (key == "flex-direction") {
    s.flex_direction = v == "column"           ? FlexDirection::Column
                       : v == "row-reverse"    ? FlexDirection::RowReverse
                       : v == "column-reverse" ? FlexDirection::ColumnReverse
                                               : FlexDirection::Row;
  } else if (key == "flex-wrap") {
    s.flex_wrap = v == "wrap"           ? FlexWrap::Wrap
                  : v == "wrap-reverse" ? FlexWrap::WrapReverse
                                        : FlexWrap::NoWrap;
  } else if (key == "flex") {
    // Only the three-value form is read: "1 1 0" gives grow 1, shrink 1 and a basis of 0 pixels. A
    // shorter value would index past the end of the words.
    const auto w = words(v);
    d.flex_grow(std::stof(w[0])).flex_shrink(std::stof(w[1])).flex_basis(length(w[2]));
  } else if (key == "flex-grow") {
    d.flex_grow(std::stof(v));
  } else if (key == "flex-shrink") {
    d.flex_shrink(std::stof(v));
  } else if (key == "flex-basis") {
    d.flex_basis(length(v));
  } else if (key == "gap") {
    d.gap(length(v));
  } else if (key == "row-gap") {
    d.gap_y(length(v));
  } else if (key == "column-gap") {
    d.gap_x(length(v));
  } else if (key == "align-items") {
    s.align_items = align_items(v);
  } else if (key == "align-self") {
    // The cast relies on AlignSelf listing the values of AlignItems in the same order, one place
    // later, with Auto outside that run. Reordering either enum would silently map to the wrong
    // alignment.
    s.align_self = v == "auto" ? AlignSelf::Auto
                               : static_cast<AlignSelf>(static_cast<int>(align_items(v)) + 1);
  } else if (key == "align-content") {
    s.align_content = v == "stretch"         ? AlignContent::Stretch
                      : v == "flex-start"    ? AlignContent::Start
                      : v == "flex-end"      ? AlignContent::End
                      : v == "center"        ? AlignContent::Center
                      : v == "space-between" ? AlignContent::SpaceBetween
                      : v == "space-around"  ? AlignContent::SpaceAround
                      : v == "space-evenly"  ? AlignContent::SpaceEvenly
                                             : AlignContent::Normal;
  } else if (key == "justify-content") {
    s.justify_content = justify(v);
  } else if (key == "width") {
    d.w(length(v));
  } else if (key == "height") {
    d.h(length(v));
  } else if (key == "min-width") {
    d.min_w(length(v));
  } else if (key == "min-height") {
    d.min_h(length(v));
  } else if (key == "max-width") {
    d.max_w(length(v));
  } else if (key == "max-height") {
    d.max_h(length(v));
  } else if (key == "padding") {
    s.padding = edges(v);
  } else if (key.rfind("padding-", 0) == 0 || key.rfind("margin-", 0) == 0) {
    // The key is already known to start with "padding-" or "margin-", so its first letter tells
    // them apart. "margin-top" picks s.margin and the side "top"; a side that is not top, right or
    // bottom is taken as left.
    Edges<Length>& e = key[0] == 'p' ? s.padding : s.margin;
    const std::string side = key.substr(key.find('-') + 1);
    (side == "top"      ? e.top
     : side == "right"  ? e.right
     : side == "bottom" ? e.bottom
                        : e.left) = length(v);
  } else if (key == "margin") {
    s.margin = edges(v);
  } else if (key == "position") {
    s.position = v == "absolute" ? Position::Absolute : Position::Relative;
  } else if (key == "top") {
    d.top(length(v));
  } else if (key == "right") {
    d.right(length(v));
  } else if (key == "bottom") {
    d.bottom(length(v));
  } else if (key == "left") {
    d.left(length(v));
  } else if (key == "overflow") {
    s.overflow_x = s.overflow_y = overflow(v);
  } else if (key == "overflow-x") {
    s.overflow_x = overflow(v);
  } else if (key == "overflow-y") {
    s.overflow_y = overflow(v);
  } else if (key == "border") {
    d.border(length(v));
  } else if (key == "border-width") {
    s.border_widths = edges(v);
  } else if (key == "font-size") {
    d.text_size(length(v));
  } else if (key == "line-height") {
    // A number with no unit is a multiple of the font size in CSS, not a length, so "1.5" must not
    // reach length(), which would read it as 1.5 pixels.
    if (v.ends_with("px") || v.ends_with("rem")) {
      d.line_height(length(v));
    } else {
      d.line_height_multiple(std::stof(v));
    }
  } else if (key == "white-space") {
    if (v == "nowrap") d.whitespace_nowrap();
  } else if (key == "text-overflow") {
    if (v == "ellipsis") d.text_ellipsis();
  } else {
    // The failure is not fatal, so the rest of the tree is still built and compared.
    ADD_FAILURE() << "unknown declaration " << key;
  }
}

// The root view for one case. It owns neither the case nor the list, so both must outlive the
// window that renders it.
struct CaseView {
  const LayoutCase* c = nullptr;
  std::vector<std::pair<std::string, Element*>>* recorded = nullptr;

  // Builds the node at i and its whole subtree, leaving i at the first node after it. With depths
  // 0, 1, 2, 1 the root takes the second node, which takes the third; the fourth is no deeper than
  // the second, so that call returns and the root takes it.
  AnyElement build(std::size_t& i) {
    const CaseNode& n = c->nodes[i++];
    if (n.text) {
      AnyElement t = text(n.css);
      // The raw pointer is noted before the element is handed to its parent, which then owns it;
      // the test uses it later to find the box.
      recorded->push_back({n.id, t.get()});
      return t;
    }
    Div d = div();
    std::istringstream decls(n.css);
    for (std::string decl; std::getline(decls, decl, ';');) {
      const auto colon = decl.find(':');
      // Skips what has no colon, such as the blank piece after a closing semicolon.
      if (colon == std::string::npos) continue;
      apply(d, trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
    }
    recorded->push_back({n.id, d.element()});
    while (i < c->nodes.size() && c->nodes[i].depth > n.depth) d.child(build(i));
    return d;
  }

  AnyElement render(Window&, Context<CaseView>&) {
    // Rendering again builds new elements, so the entries of the previous pass must go: they would
    // double the count the test checks and point to elements no longer in use.
    recorded->clear();
    std::size_t i = 0;
    return build(i);
  }
};

// GoogleTest finds this by argument lookup and shows the case name in its messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutVectors : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutVectors, MatchChromium) {
  const LayoutCase& c = GetParam();
  // Checked with an assertion that stops the test, so that the lookup with at() below cannot
  // throw.
  ASSERT_TRUE(expected().contains(c.name))
      << "no expected rectangles: run tools/ui-layout-vectors/generate";
  const auto& boxes = expected().at(c.name);
  HeadlessApp harness;
  std::vector<std::pair<std::string, Element*>> recorded;
  HeadlessWindow w = harness.open_window<CaseView>(c.viewport, [&](Window&, App& app) {
    return app.new_entity<CaseView>([&](Context<CaseView>&) { return CaseView{&c, &recorded}; });
  });
  // Equal counts here, and the check below that each recorded id is expected, catch a box present
  // on one side only.
  ASSERT_EQ(recorded.size(), boxes.size());
  for (const auto& [id, element] : recorded) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(boxes.contains(id));
    const Bounds want = boxes.at(id);
    const Bounds got = w.window().layout_engine().bounds(element->layout_id);
    // Chromium places boxes on a 1/64 px grid.
    constexpr float kTolerance = 0.05f;
    // A comparison with NaN fails whatever the tolerance, so boxes marked "none" must skip the
    // origin. For the others 0.05 allows about three grid steps of 0.015625.
    if (!std::isnan(want.origin.x)) {
      EXPECT_NEAR(got.origin.x, want.origin.x, kTolerance);
      EXPECT_NEAR(got.origin.y, want.origin.y, kTolerance);
    }
    EXPECT_NEAR(got.size.width, want.size.width, kTolerance);
    EXPECT_NEAR(got.size.height, want.size.height, kTolerance);
  }
}

// The case file is read when the tests are registered, before any of them runs, and each case
// becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Chromium, LayoutVectors, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "row-wrap" becomes "row_wrap". Names that differ only in that
                           // character would clash.
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// Trees where a child is measured while its container places it, and then placed at another
// size or with a height that has become definite: the subtree must be laid out again.
struct ResizedView {
  int variant = 0;
  std::map<std::string, Element*>* boxes = nullptr;

  AnyElement render(Window&, Context<ResizedView>&) {
    auto keep = [&](const char* name, Div d) {
      (*boxes)[name] = d.element();
      return d;
    };
    // The element's pointer is stored by keep before children are added, so it has to stay the
    // same while the Div is moved along the chain.
    switch (variant) {
      case 0: {
        // A grows from its content width; what it holds lays out again at the grown width.
        AnyElement t = text("some words");
        (*boxes)["t"] = t.get();
        return keep("root", div().flex().w(px(300)))
            .child(keep("a", div().flex_grow(1))
                       .child(keep("inner", div().flex())
                                  .child(t)
                                  .child(keep("x", div().flex_grow(1).h(px(5))))))
            .child(keep("b", div().w(px(50))));
      }
      case 1:
        // C is measured at its content height, then stretched to its taller sibling.
        return keep("root", div().flex().w(px(300)))
            .child(
                keep("c", div().flex().flex_col().w(px(100))).child(keep("y", div().flex_grow(1))))
            .child(keep("d", div().w(px(50)).h(px(80))));
      // While E is measured its height is open, so Q alone gives it 80. That beats F's 60 and sets
      // the row height, after which Z can resolve to half of it, 40.
      default:
        // Z's height is a fraction of E's, which is definite only once E is stretched: E is
        // placed at the height it measured, but Z resolves only then.
        return keep("root", div().flex().w(px(300)))
            .child(keep("e", div().flex().flex_col().w(px(100)))
                       .child(keep("z", div().flex_shrink_0().h(relative(0.5f))))
                       .child(keep("q", div().flex_shrink_0().h(px(80)))))
            .child(keep("f", div().w(px(50)).h(px(60))));
    }
  }
};

TEST(Layout, PlacementMadeWhileMeasuringStandsOnlyWhereExact) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    HeadlessApp harness;
    std::map<std::string, Element*> boxes;
    HeadlessWindow w = harness.open_window<ResizedView>({400, 300}, [&](Window&, App& app) {
      return app.new_entity<ResizedView>([&](Context<ResizedView>&) {
        return ResizedView{variant, &boxes};
      });
    });
    auto at = [&](const char* name) {
      return w.window().layout_engine().bounds(boxes.at(name)->layout_id);
    };
    if (variant == 0) {
      // 300 less the 50 of B leaves 250 for A, however wide its text is.
      EXPECT_EQ(at("a").size.width, 250);
      EXPECT_EQ(at("inner").size.width, 250);
      // The text width depends on the font, so X is checked against the measured value; a zero
      // width would make the next two checks prove little.
      EXPECT_GT(at("t").size.width, 0);
      EXPECT_EQ(at("x").size.width, 250 - at("t").size.width);
      EXPECT_EQ(at("x").origin.x, at("t").size.width);
    } else if (variant == 1) {
      // D's 80 sets the row height; C stretches to it and Y, growing from nothing, must fill it
      // too.
      EXPECT_EQ(at("c").size.height, 80);
      EXPECT_EQ(at("y").size.height, 80);
    } else {
      EXPECT_EQ(at("e").size.height, 80);
      EXPECT_EQ(at("z").size.height, 40);
    }
  }
}

}  // namespace
}  // namespace marvek::ui
