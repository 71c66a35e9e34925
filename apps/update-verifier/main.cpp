/*
 * Runs one verification from input descriptor to exit status. The argument count, the parsing and
 * the signature check must pass in that order before a digest is written, and every failure
 * becomes the same line and status 1.
 */
#include "update-verifier/main.hpp"

#include "base/fd.hpp"
#include "update-verifier/verify.hpp"

namespace marvek::update_verifier::main {
namespace {

// The size tests come before first<N>(), which is undefined on a shorter span and would silently
// drop the tail of a longer one.
bool check_signature(const frame::UpdateVerifierRequest& request) {
  const ByteView key = request.key();
  const ByteView sig = request.signature();
  switch (request.algorithm()) {
    case frame::UpdateAlgorithm::Ed25519:
      if (key.size() != 32 || sig.size() != 64) return false;
      return verify::ed25519_strict(key.first<32>(), sig.first<64>(), request.message())
          .has_value();
    case frame::UpdateAlgorithm::MlDsa44:
      if (key.size() != 1312 || sig.size() != 2420) return false;
      return verify::ml_dsa_44(key.first<1312>(), sig.first<2420>(), request.message()).has_value();
  }
  // An algorithm value outside the two cases counts as a failed check.
  return false;
}

// Nothing reaches standard output unless the signature verified.
bool answer(frame::UpdateAlgorithm algorithm, std::span<const char* const> args, int in_fd,
            int out_fd) {
  if (args.size() != 1) return false;
  FdSource input(in_fd);
  auto request = frame::read_request(input, algorithm);
  if (!request) return false;
  if (!check_signature(*request)) return false;
  const frame::UpdateVerifierReply reply = frame::reply_digest(*request);
  // A failed write also ends in status 1.
  return write_all(out_fd, reply).has_value();
}

}  // namespace

int run(frame::UpdateAlgorithm algorithm, std::span<const char* const> args, int in_fd, int out_fd,
        int err_fd) {
  if (answer(algorithm, args, in_fd, out_fd)) return 0;
  (void)write_all(err_fd, as_bytes(kRejected));
  return 1;
}

}  // namespace marvek::update_verifier::main
