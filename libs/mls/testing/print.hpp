/*
 * The overloads share the error types' namespace because GoogleTest finds PrintTo by
 * argument-dependent lookup; a type it has no other way to print would appear as raw bytes.
 */
#pragma once

// GoogleTest prints the engine's errors by their debug form.

#include <ostream>

#include "mls/codec/error.hpp"
#include "mls/group/error.hpp"
#include "mls/suite/error.hpp"
#include "mls/tree/error.hpp"

namespace marvek::mls {

inline void PrintTo(const CodecError& error, std::ostream* out) { *out << error.debug(); }
inline void PrintTo(const SuiteError& error, std::ostream* out) { *out << error.debug(); }
inline void PrintTo(const TreeError& error, std::ostream* out) { *out << error.debug(); }
inline void PrintTo(const GroupError& error, std::ostream* out) { *out << error.debug(); }

}  // namespace marvek::mls
