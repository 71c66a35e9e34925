#pragma once

// How likely the echo stage's output still carries echo, from the energies around the stage:
// while the reference is audible, a block the canceller hardly reduced suggests residual echo
// (or the local talker over it, which the live loop's guard treats alike). The value is smoothed
// over about 200 ms of audible reference and fades while the reference is silent.

#include <cstddef>

namespace marvek::media_worker::dsp {

class ResidualEchoEstimator {
 public:
  // `render_mean_square`: of the latest reference block; `in_energy` and `out_energy`: sums of
  // squares of one capture block before and after the echo stage.
  void update(double render_mean_square, double in_energy, double out_energy) noexcept;
  double likelihood() const noexcept { return likelihood_; }

 private:
  double likelihood_ = 0.0;
};

}  // namespace marvek::media_worker::dsp
