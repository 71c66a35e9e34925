#pragma once

// One run of the update verifier: read one request, check its signature, answer with the reply
// or with the one rejection line.

#include <span>
#include <string_view>

#include "update-verifier/frame.hpp"

namespace marvek::update_verifier::main {

// The line a failed run writes to standard error; nothing tells the reasons apart.
inline constexpr std::string_view kRejected = "update verification rejected\n";

// The whole run of the build for `algorithm` on the given descriptors; returns the exit status
// (0 after writing the 41-byte reply, 1 after writing the rejection line). `args` is the
// argument vector, which must hold only the program's name.
int run(frame::UpdateAlgorithm algorithm, std::span<const char* const> args, int in_fd, int out_fd,
        int err_fd);

}  // namespace marvek::update_verifier::main
