/*
 * Limits the calling process to reading one path through Landlock, the Linux mechanism by which a
 * process restricts itself. confine_to_reading asks for the kernel's ABI, has supported_by turn it
 * into the rights to handle, adds a rule for the path, then sets no-new-privileges and restricts
 * the process, in that order. Handled rights that the rule does not grant are denied from then on.
 * The Landlock calls go through the Kernel interface, and a failing step after the ABI query comes
 * back as a LandlockError with its errno.
 */
#include "storage/landlock/ruleset.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace marvek::storage::landlock {

namespace {

constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

// struct landlock_path_beneath_attr.
struct [[gnu::packed]] PathBeneathAttr {
  std::uint64_t allowed_access = 0;
  std::int32_t parent_fd = -1;
};
// The kernel's struct is packed too: without the attribute, 8-byte alignment would pad the 8 + 4
// bytes to 16.
static_assert(sizeof(PathBeneathAttr) == 12);

class SystemKernel final : public Kernel {
 public:
  Result<int, int> abi_version() override {
    // With this flag, a null attribute and size 0, the call creates no ruleset and returns the ABI
    // number.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (abi < 0) return fail(errno);
    return static_cast<int>(abi);
  }
  Result<UniqueFd, int> create_ruleset(const RulesetAttr& attr) override {
    // The kernel accepts the larger record from older ABIs on as long as the fields it does not
    // know are zero; the ruleset descriptor is always close-on-exec.
    const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0u);
    if (fd < 0) return fail(errno);
    return UniqueFd(static_cast<int>(fd));
  }
  Result<void, int> add_path_rule(int ruleset, int path, std::uint64_t allowed) override {
    const PathBeneathAttr rule{allowed, path};
    if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0u) != 0) {
      return fail(errno);
    }
    return {};
  }
  Result<void, int> no_new_privileges() override {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(errno);
    return {};
  }
  Result<void, int> restrict_self(int ruleset) override {
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0u) != 0) return fail(errno);
    return {};
  }
};

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

// Each step adds to the ones below it, because a kernel refuses bits it does not know. ABI 4 gives
// the file rights without kIoctlDev, the TCP rights and no scopes. Numbers above 6 give the same
// as 6, so a newer kernel still compares as complete.
RulesetAttr supported_by(int abi) {
  RulesetAttr attr;
  if (abi < 1) return attr;
  attr.handled_access_fs = fs::kAll & ~(fs::kRefer | fs::kTruncate | fs::kIoctlDev);
  if (abi >= 2) attr.handled_access_fs |= fs::kRefer;
  if (abi >= 3) attr.handled_access_fs |= fs::kTruncate;
  if (abi >= 4) attr.handled_access_net = net::kAll;
  if (abi >= 5) attr.handled_access_fs |= fs::kIoctlDev;
  if (abi >= 6) attr.scoped = scope::kAll;
  return attr;
}

std::string LandlockError::message() const {
  const char* what = "";
  switch (kind_) {
    case Kind::CreateRuleset:
      what = "creating the ruleset failed";
      break;
    case Kind::AddRule:
      what = "adding the rule for the file failed";
      break;
    case Kind::NoNewPrivileges:
      what = "setting no-new-privileges failed";
      break;
    case Kind::RestrictSelf:
      what = "restricting the process failed";
      break;
  }
  return fmt::format("{}: {}", what, errno_text(errno_));
}

std::string LandlockError::debug() const {
  const char* name = "";
  switch (kind_) {
    case Kind::CreateRuleset:
      name = "CreateRuleset";
      break;
    case Kind::AddRule:
      name = "AddRule";
      break;
    case Kind::NoNewPrivileges:
      name = "NoNewPrivileges";
      break;
    case Kind::RestrictSelf:
      name = "RestrictSelf";
      break;
  }
  return fmt::format("{}({})", name, errno_);
}

Kernel& system_kernel() {
  static SystemKernel kernel;
  return kernel;
}

std::string LandlockState::text() const {
  switch (kind) {
    case Kind::NotEnabled:
      return "NotEnabled";
    case Kind::NotImplemented:
      return "NotImplemented";
    case Kind::Available:
      return fmt::format("Available, ABI {} of the kernel's {}", effective_abi, kernel_abi);
  }
  return {};
}

Result<Confinement, LandlockError> confine_to_reading(const std::filesystem::path& path,
                                                      Kernel& kernel) {
  Confinement out;
  auto abi = kernel.abi_version();
  if (!abi) {
    // EOPNOTSUPP means Landlock is built in but switched off; other errors count as not
    // implemented. Neither is returned as an error, so the caller must look at the enforcement.
    out.state.kind = abi.error() == EOPNOTSUPP ? LandlockState::Kind::NotEnabled
                                               : LandlockState::Kind::NotImplemented;
    return out;
  }
  out.state = {LandlockState::Kind::Available, std::min(*abi, kRequiredAbi), *abi};
  const RulesetAttr wanted = supported_by(kRequiredAbi);
  const RulesetAttr attr = supported_by(*abi);

  auto ruleset = kernel.create_ruleset(attr);
  if (!ruleset) return fail(LandlockError::create_ruleset(ruleset.error()));
  // Reading the file needs READ_FILE only; a directory also needs READ_DIR to be listed.
  const UniqueFd target(::open(path.c_str(), O_PATH | O_CLOEXEC));
  // A path that cannot be opened gets no rule; the confinement goes on and leaves no file that can
  // be opened for reading.
  if (target) {
    struct stat st {};
    const bool directory = ::fstat(target.get(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::uint64_t allowed = fs::kReadFile | (directory ? fs::kReadDir : 0);
    if (auto added = kernel.add_path_rule(ruleset->get(), target.get(), allowed); !added) {
      return fail(LandlockError::add_rule(added.error()));
    }
  }
  // Without no-new-privileges, restrict_self fails with EPERM unless the process has
  // CAP_SYS_ADMIN, so this comes first. It cannot be unset, even when the next step fails.
  if (auto set = kernel.no_new_privileges(); !set) {
    return fail(LandlockError::no_new_privileges(set.error()));
  }
  if (auto restricted = kernel.restrict_self(ruleset->get()); !restricted) {
    return fail(LandlockError::restrict_self(restricted.error()));
  }
  // The masks are compared, not the ABI numbers: ABI 5 matches in files and TCP but its scoped is
  // 0, which gives Partially. The process is already restricted by then in both cases.
  const bool complete = attr.handled_access_fs == wanted.handled_access_fs &&
                        attr.handled_access_net == wanted.handled_access_net &&
                        attr.scoped == wanted.scoped;
  out.enforcement = complete ? Enforcement::Fully : Enforcement::Partially;
  return out;
}

}  // namespace marvek::storage::landlock
