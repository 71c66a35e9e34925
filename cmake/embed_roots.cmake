# Writes OUTPUT: a C++ source holding every PEM certificate of ROOTS_DIR/*.crt (Debian's copy of
# the Mozilla list for TLS server authentication) as fixed data. Run by `cmake -P` at build time.
file(GLOB roots LIST_DIRECTORIES false "${ROOTS_DIR}/*.crt")
list(SORT roots)
if(NOT roots)
  message(FATAL_ERROR "no root certificates in ${ROOTS_DIR}; tools/bootstrap installs ca-certificates")
endif()
set(body "")
foreach(root IN LISTS roots)
  file(READ "${root}" pem)
  string(STRIP "${pem}" pem)
  get_filename_component(name "${root}" NAME)
  string(APPEND body "    // ${name}\n    R\"pem(${pem}\n)pem\",\n")
endforeach()
list(LENGTH roots count)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${ROOTS_DIR} by cmake/embed_roots.cmake; do not edit.
#include \"session/tls/roots.hpp\"

namespace marvek::session::tls {

namespace {
constexpr std::string_view kRoots[] = {
${body}};
}  // namespace

std::span<const std::string_view> public_roots_pem() noexcept { return kRoots; }

}  // namespace marvek::session::tls
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
