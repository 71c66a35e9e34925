// Converts every formula of the LaTeX corpus and prints one line per formula: the LaTeX, a
// tab, "ok" or "error", a tab, and the Typst markup or the error text. The engine script
// compiles the markup of the "ok" lines.

#include <fstream>
#include <iostream>
#include <string>

#include "math/latex/entry.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: math_corpus_convert <corpus.txt>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto result = marvek::math::latex::to_typst(line);
    if (result) {
      std::cout << line << "\tok\t" << *result << "\n";
    } else {
      std::cout << line << "\terror\t" << result.error().message() << "\n";
    }
  }
  return 0;
}
