# libFuzzer targets (clang only, never run by CI; CI replays their corpora in the readers'
# own test programs). The readers' sources are compiled into each target with the fuzzer's
# instrumentation; the rest comes from the libraries. One clang folder builds all of them
# (every target is named kv6_fuzz_<corpus folder>, kv6_fuzz_state_<folder> for the state's),
# with the libraries unbatched, so no library batch brings a second copy of a reader along:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DKV6_BUILD_APP=OFF -DKV6_BUILD_BENCH=OFF -DKV6_UNITY_LIBS=OFF
# scripts/fuzz.sh configures that folder, builds every target and runs each for a given time.
#
# A run with KV6_FUZZ_PEAK set in the environment prints the largest single allocation at
# exit (tests/support/FuzzAllocationPeak.cpp); UBSan findings stop the run.
#
# kv6_add_fuzz_target(<name> MAIN <file> [SOURCES <reader sources>] [LIBS <libraries>])
# The fuzzer's instrumentation and sanitizers, the same for every target: a UBSan finding
# stops the run like an ASan one.
function(kv6_fuzz_instrument name)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                         -Wno-unknown-warning-option)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

function(kv6_add_fuzz_target name)
  cmake_parse_arguments(A "" "MAIN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_MAIN} ${A_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/FuzzAllocationPeak.cpp")
  kv6_fuzz_instrument(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src"
                                             "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE kv6_warnings ${A_LIBS})
endfunction()

# A program that writes a target's seed corpus from the tests' own writers (clang folder
# only): kv6_add_fuzz_seeds(<name> MAIN <file> [SOURCES ...] [LIBS ...]).
function(kv6_add_fuzz_seeds name)
  cmake_parse_arguments(A "" "MAIN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_MAIN} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src"
                                             "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE kv6_warnings ${A_LIBS})
endfunction()
