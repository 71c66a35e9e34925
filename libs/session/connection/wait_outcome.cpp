/*
 * Rethrows the exception at the winner's index; an index out of range or a null entry returns
 * normally.
 */
#include "session/connection/wait_outcome.hpp"

namespace marvek::session::connection {

void rethrow_winner(std::size_t winner, std::initializer_list<std::exception_ptr> errors) {
  if (winner >= errors.size()) return;
  if (const std::exception_ptr& e = errors.begin()[winner]) std::rethrow_exception(e);
}

}  // namespace marvek::session::connection
