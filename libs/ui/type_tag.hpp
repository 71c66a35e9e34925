#pragma once

namespace marvek::ui {

// A per-type identity without RTTI: the address of a variable of each instantiation.
using TypeTag = const void*;

template <class T>
TypeTag type_tag() {
  static const char tag = 0;
  return &tag;
}

}  // namespace marvek::ui
