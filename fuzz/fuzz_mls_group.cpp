// Feeds arbitrary bytes into a fixed two-member group, chosen by the first byte (mod 3): 0 an
// MLSMessage that Bob processes (commit, proposal or application message), 1 a Welcome that Carol
// stages with her key package and the tree after the commit that added her, 2 a GroupInfo from
// which Carol joins by an external commit. Nothing may crash, and a refused message must leave
// Bob's stored state exactly as it was.
#include <cstdlib>

#include "mls/group/group.hpp"
#include "mls/testing/group_fixture.hpp"

namespace {

using namespace marvek;
using namespace marvek::mls;

void require(bool condition) {
  if (!condition) std::abort();
}

const testing::GroupFixture& fixture() {
  static const testing::GroupFixture f = testing::make_group_fixture();
  return f;
}

void message(ByteView in) {
  const auto& f = fixture();
  auto decoded = decode_mls_message(in);
  if (!decoded) return;
  auto group = Group::restore(testing::xwing_suite(), testing::test_config(), f.bob_state);
  require(group.has_value());
  auto incoming = group->process(*decoded);
  if (!incoming) {
    require(group->encode_state().value() == f.bob_state);
    return;
  }
  if (auto* staged = std::get_if<StagedCommit>(&*incoming))
    require(group->merge(std::move(*staged)).has_value());
}

void welcome(ByteView in) {
  const auto& f = fixture();
  const auto decoded = decode_welcome(in);
  if (!decoded) return;
  auto staged = Group::stage_welcome(testing::xwing_suite(), testing::test_config(), *decoded,
                                     f.tree_after, f.carol_key_package);
  if (staged)
    require(Group::complete_join(testing::xwing_suite(), testing::test_config(), std::move(*staged))
                .has_value());
}

void group_info(ByteView in) {
  const auto& f = fixture();
  const auto decoded = decode_group_info(in);
  if (!decoded) return;
  testing::SeededRandom random(1);
  (void)Group::join_external(testing::xwing_suite(), testing::test_config(), *decoded, f.tree,
                             f.carol.leaf, f.carol.signer(), {}, random);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      message(in);
      break;
    case 1:
      welcome(in);
      break;
    default:
      group_info(in);
      break;
  }
  return 0;
}
