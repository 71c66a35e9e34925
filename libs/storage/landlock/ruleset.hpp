#pragma once

// Landlock through its raw system calls: the handled rights (filesystem, TCP and scopes, which
// together need ABI 6), the best-effort ruleset for the kernel at hand and one path-beneath rule.
// The C library's kernel headers predate the network and scope fields, so the attribute records
// are declared here in the kernel's layout.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace marvek::storage::landlock {

namespace fs {
inline constexpr std::uint64_t kExecute = 1ull << 0;
inline constexpr std::uint64_t kWriteFile = 1ull << 1;
inline constexpr std::uint64_t kReadFile = 1ull << 2;
inline constexpr std::uint64_t kReadDir = 1ull << 3;
inline constexpr std::uint64_t kRemoveDir = 1ull << 4;
inline constexpr std::uint64_t kRemoveFile = 1ull << 5;
inline constexpr std::uint64_t kMakeChar = 1ull << 6;
inline constexpr std::uint64_t kMakeDir = 1ull << 7;
inline constexpr std::uint64_t kMakeReg = 1ull << 8;
inline constexpr std::uint64_t kMakeSock = 1ull << 9;
inline constexpr std::uint64_t kMakeFifo = 1ull << 10;
inline constexpr std::uint64_t kMakeBlock = 1ull << 11;
inline constexpr std::uint64_t kMakeSym = 1ull << 12;
inline constexpr std::uint64_t kRefer = 1ull << 13;     // ABI 2
inline constexpr std::uint64_t kTruncate = 1ull << 14;  // ABI 3
inline constexpr std::uint64_t kIoctlDev = 1ull << 15;  // ABI 5
inline constexpr std::uint64_t kAll = (1ull << 16) - 1;
}  // namespace fs

namespace net {  // ABI 4
inline constexpr std::uint64_t kBindTcp = 1ull << 0;
inline constexpr std::uint64_t kConnectTcp = 1ull << 1;
inline constexpr std::uint64_t kAll = kBindTcp | kConnectTcp;
}  // namespace net

namespace scope {  // ABI 6
inline constexpr std::uint64_t kAbstractUnixSocket = 1ull << 0;
inline constexpr std::uint64_t kSignal = 1ull << 1;
inline constexpr std::uint64_t kAll = kAbstractUnixSocket | kSignal;
}  // namespace scope

inline constexpr int kRequiredAbi = 6;

// struct landlock_ruleset_attr of ABI 6.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};
static_assert(sizeof(RulesetAttr) == 24);

// The rights of the full set that a kernel of this ABI knows.
RulesetAttr supported_by(int abi);

// Why confining failed; the errno of the failed call is kept.
class LandlockError {
 public:
  enum class Kind : std::uint8_t { CreateRuleset, AddRule, NoNewPrivileges, RestrictSelf };

  static LandlockError create_ruleset(int error) { return {Kind::CreateRuleset, error}; }
  static LandlockError add_rule(int error) { return {Kind::AddRule, error}; }
  static LandlockError no_new_privileges(int error) { return {Kind::NoNewPrivileges, error}; }
  static LandlockError restrict_self(int error) { return {Kind::RestrictSelf, error}; }

  Kind kind() const noexcept { return kind_; }
  int error_number() const noexcept { return errno_; }
  std::string message() const;
  std::string debug() const;

 private:
  LandlockError(Kind kind, int error) : kind_(kind), errno_(error) {}
  Kind kind_;
  int errno_;
};

// The system calls, so tests can stand in for an older or absent kernel. Failures carry errno.
class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual Result<int, int> abi_version() = 0;
  virtual Result<UniqueFd, int> create_ruleset(const RulesetAttr& attr) = 0;
  virtual Result<void, int> add_path_rule(int ruleset, int path, std::uint64_t allowed) = 0;
  virtual Result<void, int> no_new_privileges() = 0;
  virtual Result<void, int> restrict_self(int ruleset) = 0;
};
Kernel& system_kernel();

enum class Enforcement : std::uint8_t { Fully, Partially, Not };

// The kernel's Landlock: switched off, missing, or there with the ABI used and its own.
struct LandlockState {
  enum class Kind : std::uint8_t { NotEnabled, NotImplemented, Available };
  Kind kind = Kind::NotImplemented;
  int effective_abi = 0;
  int kernel_abi = 0;
  // "NotEnabled", "NotImplemented" or "Available (ABI e of the kernel's k)".
  std::string text() const;
};

struct Confinement {
  Enforcement enforcement = Enforcement::Not;
  LandlockState state;
};

// Confines the calling thread (and every thread it starts later) to reading `path`: nothing
// else may be opened, written or created, no TCP connection made or port bound, no abstract
// UNIX socket reached and no signal sent outside the process. Rights the kernel does not know
// are left out and the result is Partially. A path that cannot be opened gets no rule, so
// nothing at all can be opened afterwards.
Result<Confinement, LandlockError> confine_to_reading(const std::filesystem::path& path,
                                                      Kernel& kernel = system_kernel());

}  // namespace marvek::storage::landlock
