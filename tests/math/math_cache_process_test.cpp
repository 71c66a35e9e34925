// The desktop's formula cache on the real math worker under the real prlimit and bwrap: a
// lookup turns into a rendered formula, the worker is kept between formulas, and a worker that
// dies (as its CPU limit would end it) costs the next job one retry on a fresh worker.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "build_paths.hpp"
#include "math/formulas.hpp"
#include "state/desktop.hpp"
#include "support/processes.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::math {
namespace {

using namespace std::chrono_literals;

std::string comm_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

// The sandboxed worker processes below this test (their program is /worker).
std::vector<pid_t> workers() {
  std::vector<pid_t> found;
  for (pid_t pid : marvek::testing::descendants(::getpid())) {
    if (comm_of(pid) == "worker") found.push_back(pid);
  }
  return found;
}

class RealFormulaCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a write to a worker that died must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    desktop_ = h_.app().new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    Cache cache;
    cache.dispatcher.runtime = &rt_;
    cache.dispatcher.backend = [] {
      return session_backend(std::filesystem::path(MARVEK_BIN_DIR) / "marvek-math-worker");
    };
    cache.desktop = desktop_.downgrade();
    h_.app().set_global<Cache>(std::move(cache));
  }
  void TearDown() override {
    h_.app().remove_global<Cache>();
    EXPECT_TRUE(settle([] { return workers().empty(); }));
  }

  template <class F>
  bool settle(F done) {
    for (int i = 0; i < 3000; ++i) {
      h_.run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  FormulaRef ready(std::string_view latex) {
    FormulaRef formula;
    settle([&] {
      auto r = formula_for_span(latex, false, 20, 1, h_.app());
      if (auto* failed = std::get_if<lookup::Failed>(&r)) {
        ADD_FAILURE() << latex << ": " << failed->text;
        return true;
      }
      auto* ok = std::get_if<lookup::Ready>(&r);
      if (ok && ok->formula->size == 20) formula = ok->formula;
      return formula != nullptr;
    });
    return formula;
  }

  runtime::Runtime rt_{1};
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(RealFormulaCache, RendersKeepsTheWorkerAndRetriesAfterItDies) {
  EXPECT_TRUE(
      std::holds_alternative<lookup::Pending>(formula_for_span("x^2", false, 20, 1, h_.app())));
  const FormulaRef x2 = ready("x^2");
  ASSERT_NE(x2, nullptr);
  EXPECT_GT(x2->width, 4u);
  EXPECT_LE(x2->baseline, x2->height);
  EXPECT_EQ(x2->coverage.size(), std::size_t{x2->width} * x2->height);
  ASSERT_NE(tinted_image(*x2, ui::black()), nullptr);

  ASSERT_NE(ready("y"), nullptr);
  const auto alive = workers();
  ASSERT_EQ(alive.size(), 1u);  // one worker served both

  ASSERT_EQ(::kill(alive[0], SIGKILL), 0);
  ASSERT_NE(ready("\\frac{a}{b}"), nullptr);
  const auto fresh = workers();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0], alive[0]);
}

}  // namespace
}  // namespace marvek::desktop::math
