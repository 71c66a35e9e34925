#include "media-worker/dsp/residual_echo.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::media_worker::dsp {

namespace {

constexpr double kAudibleRender = 1e-5;     // -50 dBFS, the loop's far-end threshold
constexpr double kAudibleCapture = 480e-8;  // -80 dBFS over a block: too quiet to judge
constexpr double kFullReductionDb = 20.0;   // a block reduced this much holds no echo
constexpr double kAttack = 0.05;
constexpr double kFade = 0.995;

}  // namespace

void ResidualEchoEstimator::update(double render_mean_square, double in_energy,
                                   double out_energy) noexcept {
  if (!(render_mean_square > kAudibleRender)) {
    likelihood_ *= kFade;
    return;
  }
  if (!(in_energy > kAudibleCapture) || !std::isfinite(out_energy)) return;
  const double reduction_db = -10.0 * std::log10(std::max(out_energy, 1e-30) / in_energy);
  const double instant = std::clamp(1.0 - reduction_db / kFullReductionDb, 0.0, 1.0);
  likelihood_ += (instant - likelihood_) * kAttack;
}

}  // namespace marvek::media_worker::dsp
