#pragma once

// Small grammars for the highlighter's tests, written as the dumps the worker reads.

#include <string>
#include <vector>

#include "content/highlight/dump.hpp"

namespace marvek::content::highlight::testing {

inline Theme test_theme() {
  return Theme{"base16-ocean.dark",
               {0xC0, 0xC5, 0xCE, 0xFF},
               {{"def:keyword", {{0xB4, 0x8E, 0xAD, 0xFF}, 0}},
                {"def:string", {{0xA3, 0xBE, 0x8C, 0xFF}, kItalic}},
                {"def:comment", {{0x65, 0x73, 0x7E, 0xFF}, kBold}}}};
}

// "Plain Text" and "Toy": `kw` keywords, "..." strings, # comments to the end of the line,
// `q<X> ... <X>q` quotes closed by the same character, and the runaway pattern (a+)+b.
inline SyntaxSet toy_set() {
  SyntaxSet s;
  s.styles = {{{"toy:keyword", "def:keyword"}}, {{"def:string"}}, {{"def:comment"}}};
  s.patterns = {"\\bkw\\b", "\"", "\"", "#", "(a+)+b", "q(.)", "\\%{1@start}q"};
  Context keyword{false, 0, 0, 0, kNone, {}, {}};
  Context string{true, 0, 1, 1, 2, {}, {}};
  Context comment{true, Context::kEndAtLineEnd, 2, 3, kNone, {}, {}};
  Context runaway{false, 0, 0, 4, kNone, {}, {}};
  Context quote{true, 0, 1, 5, 6, {{false, "1", 0}}, {}};
  Context root{true, 0, kNone, kNone, kNone, {}, {0, 1, 2, 3, 4}};
  s.contexts = {keyword, string, comment, runaway, quote, root};
  s.syntaxes = {{"Plain Text", {"txt"}, "text.plain", kNone}, {"Toy", {"toy"}, "source.toy", 5}};
  return s;
}

}  // namespace marvek::content::highlight::testing
