# Shared by the run and test commands: install what is missing, then the build settings.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# KV6_SETUP_ARGS: what the calling command adds to the setup (run.sh: the drum samples).
bash scripts/setup.sh ${KV6_SETUP_ARGS[@]+"${KV6_SETUP_ARGS[@]}"}
jobs="${KV6_JOBS:-$(nproc)}"
build="${KV6_BUILD_DIR:-build}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Line tables only (-g1): backtraces keep file and line, and the build folder stays near a
# third of its size with full debug information. KV6_DEBUG_INFO replaces -g1 (CI's main
# stage builds with -g0: nothing there reads line tables, its sanitizer stage keeps them).
# KV6_BUILD_BENCH=OFF leaves the benchmark programs out (CI does so on small machines).
debug_info="${KV6_DEBUG_INFO:--g1}"
# KV6_UNITY_WIDE=ON|OFF: batches across whole targets (CI's cold builds on small machines);
# unset, the build folder keeps what it has.
unity=()
[ -n "${KV6_UNITY_WIDE:-}" ] && unity=("-DKV6_UNITY_WIDE=$KV6_UNITY_WIDE")
# One configure at a time in a build folder (the run command's build takes the same lock):
# runs started side by side (the acceptance tests) rewrote its generated files under each other.
mkdir -p "$build"
flock "$build/.run-build.lock" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DKV6_BUILD_BENCH=${KV6_BUILD_BENCH:-ON}" \
  ${unity[@]+"${unity[@]}"} \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $debug_info -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $debug_info -DNDEBUG"
