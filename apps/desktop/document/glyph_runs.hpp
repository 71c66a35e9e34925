#pragma once

// The styled runs of a laid-out block for the two themes, shared: most blocks look the same in
// both, and then one array serves both.

#include <utility>
#include <vector>

#include "view/message/prepared.hpp"

namespace marvek::desktop::document {

// Whether two runs are the same: offsets and every style value, colours compared bit for bit,
// other numbers by value (so a run holding a NaN weight or thickness matches none).
bool same_run(const view::PreparedRun& a, const view::PreparedRun& b);

// Both lists moved into shared arrays; when they have the same length and are the same run by
// run, the first array serves both.
std::pair<view::SharedRuns, view::SharedRuns> share_glyph_runs(
    std::vector<view::PreparedRun> runs, std::vector<view::PreparedRun> second);

}  // namespace marvek::desktop::document
