#pragma once

// The per-thread SHA-256 context that every hash of the module shares; tests look into it.

#include <openssl/types.h>

namespace marvek::crypto::detail {

EVP_MD_CTX* sha256_thread_context();

}  // namespace marvek::crypto::detail
