# Sourced by tools/run and tools/test.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${MARVEK_JOBS:-$(nproc)}"
# Compiling the coroutine-heavy sources, above all unoptimised under the sanitizers, takes up to
# about 3 GB a job, and linking a sanitizer test program several: fewer compile jobs than cores
# where memory is short, and a cap on sanitizer links, so that no job is killed.
memory_gb=$(awk '/^MemAvailable:/ {print int($2 / 1048576)}' /proc/meminfo)
build_jobs="$jobs"
if [[ -z "${MARVEK_JOBS:-}" ]]; then
  memory_jobs=$(( memory_gb / 3 ))
  (( memory_jobs < 1 )) && memory_jobs=1
  (( memory_jobs < build_jobs )) && build_jobs=$memory_jobs
fi
link_jobs=$(( memory_gb / 8 ))
(( link_jobs < 1 )) && link_jobs=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
