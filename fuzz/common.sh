# What fuzz/run and fuzz/campaign share: the targets, their build, their dictionaries and the
# settings they run with. Sourced, not run.
#
# A target is fuzz/NAME_fuzz.cpp. Its leading comment may name the sources it exists for
# ("// Exists for: src/a.cpp src/b.cpp", continued on lines that start with "//   ") and its
# dictionary ("// Dictionary: FILE", a file in fuzz/).

fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_build_dir=${QUILLET_FUZZ_BUILD_DIR:-$fuzz_root/build-fuzz}

# Every target's name (NAME), in order.
fuzz_all_targets() {
  local source name
  for source in "$fuzz_root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    echo "${name%_fuzz}"
  done
}

# Configures DIR for the targets and builds the NAMEs given; more cmake arguments after "--".
#   fuzz_build DIR NAME... [-- CMAKE_ARG...]
fuzz_build() {
  local dir=$1 names=() extra=()
  shift
  while (($#)) && [ "$1" != "--" ]; do names+=("$1_fuzz"); shift; done
  (($#)) && shift && extra=("$@")
  CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$fuzz_root" -B "$dir" -DQUILLET_FUZZ=ON \
    -DQUILLET_TESTS=OFF -DQUILLET_MAN_PAGE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "${QUILLET_FUZZ_JOBS:-2}" --target "${names[@]}" >/dev/null
}

# The -dict argument of target NAME, or nothing.
fuzz_dictionary_args() {
  local dictionary
  dictionary=$(sed -n 's|^// Dictionary: *||p' "$fuzz_root/fuzz/$1_fuzz.cpp")
  [ -n "$dictionary" ] && echo "-dict=$fuzz_root/fuzz/$dictionary"
  return 0
}

# The flags every fuzzing run takes. -rss_limit_mb: the targets keep at most a few copies of one
# input; far more means a leak or a runaway allocation. -timeout: one input that takes seconds is
# a hang worth a report. -max_len: no input format here gains anything beyond 64 KiB.
fuzz_run_flags=(-timeout=20 -rss_limit_mb=4096 -max_len=65536)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
