#pragma once

// Logical-pixel geometry of the UI layer. One logical pixel is one CSS pixel at zoom 1; the
// renderer multiplies by the window's zoom and the device scale.

#include <algorithm>
#include <cmath>

namespace marvek::ui {

struct Point {
  float x = 0;
  float y = 0;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend bool operator==(Point, Point) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(Size, Size) = default;
};

struct Bounds {
  Point origin;
  Size size;

  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  // Half-open, like pointer hit areas: the right and bottom edges belong to the neighbour.
  bool contains(Point p) const {
    return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
  }
  Bounds intersect(const Bounds& o) const {
    const float l = std::max(left(), o.left());
    const float t = std::max(top(), o.top());
    const float r = std::min(right(), o.right());
    const float b = std::min(bottom(), o.bottom());
    return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
  }
  Bounds dilate(float d) const {
    return {{origin.x - d, origin.y - d}, {size.width + 2 * d, size.height + 2 * d}};
  }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  static Edges all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

template <class T>
struct Corners {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};
  static Corners all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

}  // namespace marvek::ui
