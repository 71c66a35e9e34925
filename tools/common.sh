# Sourced by tools/run and tools/test.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${MARVEK_JOBS:-$(nproc)}"
# Compiling the coroutine-heavy sources takes up to about 2 GB a job optimised and 2.5 GB
# unoptimised under the sanitizers, and linking a sanitizer test program several: fewer compile
# jobs than cores where memory is short, and a cap on sanitizer links, so that no job is killed.
memory_gb=$(awk '/^MemAvailable:/ {print int($2 / 1048576)}' /proc/meminfo)
jobs_for_memory() {  # <GB per job>: the job count that fits, at most $jobs
  local fit=$(( memory_gb * 10 / $1 ))
  (( fit < 1 )) && fit=1
  if [[ -z "${MARVEK_JOBS:-}" ]] && (( fit < jobs )); then echo "$fit"; else echo "$jobs"; fi
}
build_jobs=$(jobs_for_memory 20)
asan_build_jobs=$(jobs_for_memory 25)
link_jobs=$(( memory_gb / 8 ))
(( link_jobs < 1 )) && link_jobs=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
