#pragma once

// What a wait on several sources at once leaves behind: the exception of the branch that won is
// the wait's own; the others ended by cancellation once it won.

#include <cstddef>
#include <exception>
#include <initializer_list>

namespace marvek::session::connection {

// Rethrows the winner's exception, if it threw; the losers' exceptions are dropped.
void rethrow_winner(std::size_t winner, std::initializer_list<std::exception_ptr> errors);

}  // namespace marvek::session::connection
