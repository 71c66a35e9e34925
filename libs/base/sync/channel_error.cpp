/*
 * Turns an error's kind into fixed text, one wording for messages and one for debugging.
 */
#include "base/sync/channel_error.hpp"

namespace marvek::sync {

std::string ChannelError::message() const {
  switch (kind_) {
    case Kind::Full:
      return "channel full";
    case Kind::Closed:
      return "channel closed";
    case Kind::Empty:
      return "channel empty";
  }
  // Reached only if kind_ holds none of the three enumerators, since each case returns.
  return "channel error";
}

std::string ChannelError::debug() const {
  switch (kind_) {
    case Kind::Full:
      return "ChannelError(Full)";
    case Kind::Closed:
      return "ChannelError(Closed)";
    case Kind::Empty:
      return "ChannelError(Empty)";
  }
  return "ChannelError(?)";
}

}  // namespace marvek::sync
