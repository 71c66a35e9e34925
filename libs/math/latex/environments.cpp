/*
 * Converts the body of an environment, cell by cell, into a `mat(...)` call, a `cases(...)` call
 * or aligned lines. A sorted table gives the family of each name and what has to be read before
 * the body. The body is built in a fresh buffer while the outer output is set aside;
 * convert_sequence writes each cell there and reports what ended it, and that stop decides whether
 * a separator, a row end or the closing text follows. The finished text is then emitted into the
 * outer output as a single atom.
 */
#include "math/latex/environments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/unicode.hpp"
#include "math/latex/commands.hpp"
#include "math/latex/tables.hpp"

namespace marvek::math::latex {
namespace {

enum class Family { Matrix, Cases, Aligned };
// What stands between the name and the first cell. It is read and dropped; left in the input, it
// would be converted as part of the first cell.
enum class Before { Nothing, Argument, StarredOptional };

struct Environment {
  std::string_view name;
  Family family;
  std::string_view delimiter;  // matrix family: the Typst value of `delim`
  Before before;
};

// Sorted by bytes for the binary search, so capitals come before small letters and a name comes
// before its starred form. The assertion below stops the build on a misplaced or repeated name.
constexpr Environment kEnvironments[] = {
    {"Bmatrix", Family::Matrix, "\"{\"", Before::Nothing},
    {"Bmatrix*", Family::Matrix, "\"{\"", Before::StarredOptional},
    {"Vmatrix", Family::Matrix, "\"‖\"", Before::Nothing},
    {"Vmatrix*", Family::Matrix, "\"‖\"", Before::StarredOptional},
    {"align", Family::Aligned, "", Before::Nothing},
    {"align*", Family::Aligned, "", Before::Nothing},
    {"alignat", Family::Aligned, "", Before::Argument},
    {"alignat*", Family::Aligned, "", Before::Argument},
    {"aligned", Family::Aligned, "", Before::Nothing},
    {"alignedat", Family::Aligned, "", Before::Argument},
    {"array", Family::Matrix, "#none", Before::Argument},
    {"bmatrix", Family::Matrix, "\"[\"", Before::Nothing},
    {"bmatrix*", Family::Matrix, "\"[\"", Before::StarredOptional},
    {"cases", Family::Cases, "", Before::Nothing},
    {"cases*", Family::Cases, "", Before::Nothing},
    {"dcases", Family::Cases, "", Before::Nothing},
    {"dcases*", Family::Cases, "", Before::Nothing},
    {"eqnarray", Family::Aligned, "", Before::Nothing},
    {"eqnarray*", Family::Aligned, "", Before::Nothing},
    {"equation", Family::Aligned, "", Before::Nothing},
    {"equation*", Family::Aligned, "", Before::Nothing},
    {"flalign", Family::Aligned, "", Before::Nothing},
    {"flalign*", Family::Aligned, "", Before::Nothing},
    {"gather", Family::Aligned, "", Before::Nothing},
    {"gather*", Family::Aligned, "", Before::Nothing},
    {"gathered", Family::Aligned, "", Before::Nothing},
    {"matrix", Family::Matrix, "#none", Before::Nothing},
    {"multline", Family::Aligned, "", Before::Nothing},
    {"multline*", Family::Aligned, "", Before::Nothing},
    {"pmatrix", Family::Matrix, "\"(\"", Before::Nothing},
    {"pmatrix*", Family::Matrix, "\"(\"", Before::StarredOptional},
    {"rcases", Family::Cases, "", Before::Nothing},
    {"rcases*", Family::Cases, "", Before::Nothing},
    {"smallmatrix", Family::Matrix, "#none", Before::Nothing},
    {"split", Family::Aligned, "", Before::Nothing},
    {"subarray", Family::Matrix, "#none", Before::Argument},
    {"vmatrix", Family::Matrix, "\"|\"", Before::Nothing},
    {"vmatrix*", Family::Matrix, "\"|\"", Before::StarredOptional},
};

constexpr bool environments_sorted() {
  for (std::size_t i = 1; i < std::size(kEnvironments); ++i) {
    if (!(kEnvironments[i - 1].name < kEnvironments[i].name)) return false;
  }
  return true;
}
static_assert(environments_sorted());

// Returns an entry of the constant table, or null for an unknown name. The search may land on a
// neighbour (`alig` finds `align`), so the name is compared again.
const Environment* find_environment(std::string_view name) noexcept {
  const Environment* it = std::lower_bound(
      std::begin(kEnvironments), std::end(kEnvironments), name,
      [](const Environment& e, std::string_view n) { return name_less(e.name, n); });
  return it != std::end(kEnvironments) && name_equal(it->name, name) ? it : nullptr;
}

Converted<void> error(std::string text) {
  return fail(ConversionError::conversion(std::move(text)));
}

// Plain trimming: unlike trim_output_end, an escaped space goes too.
void trim_end(std::string& out) {
  const std::string_view trimmed = unicode::trim_white_space(out);
  // The new size is the offset of the trimmed text plus its length, which keeps leading white
  // space: for two spaces, `ab` and two spaces it is 2 + 2 = 4. An empty result is handled apart,
  // so its pointer is not used.
  out.resize(
      trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - out.data()) + trimmed.size());
}

}  // namespace

// The depth is raised once here and lowered just before the final `emit`. A failure returns with
// the depth raised and possibly the body still in `c.out`; to_typst gives up its converter in that
// case, and another caller must not go on using one either.
Converted<void> convert_environment(Converter& c) {
  const std::string_view name = unicode::trim_white_space(MARVEK_TRY(raw_argument(c)));
  MARVEK_TRY_VOID(enter(c));
  const Environment* env = find_environment(name);
  if (env == nullptr) return error("unknown environment " + std::string(name));
  if (env->before == Before::Argument) MARVEK_TRY(raw_argument(c));
  if (env->before == Before::StarredOptional) MARVEK_TRY_VOID(skip_optional_argument(c));

  std::string saved;
  // From here `c.out` holds only this environment, so the offsets below count from its own start
  // and trimming cannot reach the text before it.
  saved.swap(c.out);
  const Family family = env->family;
  if (family == Family::Matrix) {
    c.out = "mat(delim: ";
    c.out += env->delimiter;
    c.out += ", ";
  } else if (family == Family::Cases) {
    c.out = "cases(";
  }
  const std::string_view separator = family == Family::Matrix  ? ", "
                                     : family == Family::Cases ? " && quad "
                                                               : " & ";
  const char row_end = family == Family::Matrix ? ';' : family == Family::Cases ? ',' : '\\';

  bool first_of_row = true;
  std::size_t row_start = c.out.size();
  for (;;) {
    // The count belongs to the whole conversion and is not reset here, so nested environments
    // share the 400 cells. Empty cells count as well, including the one that a final `\\` opens.
    if (++c.cells > kMaxCells) return error(fmt::format("more than {} cells", kMaxCells));
    // Taken before the `& ` of a cases row, so that cutting back to it removes that mark too.
    // `cell_start` is taken after the mark, so the mark does not make an empty cell look filled.
    if (first_of_row) row_start = c.out.size();
    if (family == Family::Cases && first_of_row) c.out += "& ";
    const std::size_t cell_start = c.out.size();
    const Stop stop = MARVEK_TRY(convert_sequence(c, Context::EnvironmentBody, true));
    const bool empty =
        unicode::trim_white_space(std::string_view(c.out).substr(cell_start)).empty();
    if (empty) {
      c.out.resize(cell_start);
    } else {
      trim_output(c);
    }
    // A `\\` just before `\end` opens a row with nothing in it, which is not wanted in the result.
    // A body that is empty altogether looks the same.
    const bool last_row_empty = empty && first_of_row && stop.kind == StopKind::EndEnvironment;
    // An empty matrix cell is written as an empty string to keep its place: `a & & b` gives `a,
    // "", b`. The empty last row gets none, because it is cut off below.
    if (family == Family::Matrix && empty && !last_row_empty) c.out += "\"\"";
    switch (stop.kind) {
      case StopKind::Align: {
        trim_output(c);
        std::string_view sep = separator;
        // A space that trim_output kept after a backslash already parts the cells, so the
        // separator's own leading space is dropped: ` & ` becomes `& `. The matrix separator
        // starts with a comma and stays whole.
        if (!c.out.empty() && c.out.back() == ' ') sep.remove_prefix(sep.find_first_not_of(' '));
        c.out += sep;
        MARVEK_TRY_VOID(check_output_length(c.out.size()));
        first_of_row = false;
        // Inside the switch, `continue` goes on to the next cell, while `break` only leaves the
        // switch and reaches the `break` that ends the loop.
        continue;
      }
      case StopKind::RowEnd:
        trim_output(c);
        if (family == Family::Aligned) c.out += ' ';
        c.out += row_end;
        // Aligned rows depend on this space: in Typst a backslash breaks the line only before
        // white space, and before another character it escapes that character.
        c.out += ' ';
        MARVEK_TRY_VOID(check_output_length(c.out.size()));
        first_of_row = true;
        continue;
      case StopKind::EndEnvironment: {
        // Both names are trimmed before they are compared, so spaces inside the braces do not
        // matter. The message shows the end name as it was written.
        if (unicode::trim_white_space(stop.end_name) != name) {
          return error("\\begin{" + std::string(name) + "} ended by \\end{" +
                       std::string(stop.end_name) + "}");
        }
        if (last_row_empty) {
          c.out.resize(row_start);
          trim_end(c.out);
          if (!c.out.empty() && c.out.back() == row_end) c.out.pop_back();
          // The row end has gone; a line break that ended the cell before it stays, since a
          // lone backslash left before the closing parenthesis would escape it.
          c.out.resize(trim_output_end(c.out));
        }
        if (family != Family::Aligned) c.out += ')';
        MARVEK_TRY_VOID(check_output_length(c.out.size()));
        break;
      }
      default:
        return error("\\begin{" + std::string(name) + "} is not ended");
    }
    break;
  }
  std::string text;
  text.swap(c.out);
  // The outer text must be back in place before `emit`, which appends to `c.out`.
  c.out.swap(saved);
  text.resize(trim_output_end(text));
  leave(c);
  return emit(c, text);
}

}  // namespace marvek::math::latex
