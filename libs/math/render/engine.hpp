#pragma once

// The typesetting engine process: node running tools/engine/engine.js, started once by the
// formula world and fed one compilation at a time over a pipe. Inside the math sandbox the node
// binary and the engine's package folder are bound read-only at fixed paths.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace marvek::math::render {

inline constexpr std::string_view kNodeMount = "/engine/node";
inline constexpr std::string_view kPackageMount = "/engine/lib";

struct EngineLocation {
  std::string node{kNodeMount};
  std::string package{kPackageMount};  // holds engine.js, node_modules and the math font
};

// What the engine made of one source.
struct EngineOutput {
  bool ok = false;
  std::optional<std::string> error;  // the first error's message, when it gave one
  double width = 0;                  // page size in points; 0 when there is no page
  double height = 0;
  std::optional<double> baseline;  // points from the page's top, when the engine found one
  std::string svg;                 // the first page as a vector image
};

// The engine is gone or answered something unreadable; the process cannot render any more.
struct EngineFailure {
  std::string what;
};

class Engine {
 public:
  static Result<Engine, EngineFailure> start(const EngineLocation& location);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // `probe` is the document whose equation start marker gives the baseline.
  Result<EngineOutput, EngineFailure> compile(std::string_view source, std::string_view probe);

  pid_t pid() const noexcept { return pid_; }

 private:
  Engine(pid_t pid, UniqueFd in, UniqueFd out)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
  void stop() noexcept;

  pid_t pid_ = -1;
  UniqueFd in_;   // the engine's standard input
  UniqueFd out_;  // the engine's standard output
};

}  // namespace marvek::math::render
