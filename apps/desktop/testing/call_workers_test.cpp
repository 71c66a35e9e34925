#include <gtest/gtest.h>

#include "calls/selection.hpp"

namespace {

// The test program has no call workers beside it; the views' call controls are tested as they
// are where the workers are installed. A test of the other case sets the answer itself.
class CallWorkersPresent : public testing::Environment {
 public:
  void SetUp() override { marvek::desktop::calls::set_call_workers_present(true); }
};

[[maybe_unused]] testing::Environment* const kCallWorkers =
    testing::AddGlobalTestEnvironment(new CallWorkersPresent);

}  // namespace
