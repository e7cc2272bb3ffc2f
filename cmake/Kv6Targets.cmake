# Helpers every area uses to declare its library, tests and benchmarks.

add_library(kv6_warnings INTERFACE)
target_compile_options(kv6_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-missing-field-initializers)
target_include_directories(kv6_warnings INTERFACE "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(kv6_warnings INTERFACE _GNU_SOURCE=1)
target_link_libraries(kv6_warnings INTERFACE Threads::Threads)

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order,
# and one level below for ui/<area> folders.
function(kv6_add_area_dirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}/${dir}" "${PROJECT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  # platform and runtime first: everything else stands on them.
  foreach(first platform runtime format)
    if(first IN_LIST children)
      list(REMOVE_ITEM children ${first})
      list(PREPEND children ${first})
    endif()
  endforeach()
  # The layers above audio, analysis and state last, low to high.
  foreach(last state standalone processor ui)
    if(last IN_LIST children)
      list(REMOVE_ITEM children ${last})
      list(APPEND children ${last})
    endif()
  endforeach()
  list(REMOVE_ITEM children support)
  foreach(child IN LISTS children)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${PROJECT_SOURCE_DIR}/${dir}/${child}" "${PROJECT_BINARY_DIR}/${dir}/${child}")
    elseif(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}/${child}")
      file(GLOB grandchildren LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}/${dir}/${child}" "${PROJECT_SOURCE_DIR}/${dir}/${child}/*")
      list(SORT grandchildren)
      foreach(g IN LISTS grandchildren)
        if(EXISTS "${PROJECT_SOURCE_DIR}/${dir}/${child}/${g}/CMakeLists.txt")
          add_subdirectory("${PROJECT_SOURCE_DIR}/${dir}/${child}/${g}" "${PROJECT_BINARY_DIR}/${dir}/${child}/${g}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# kv6_add_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one area; headers are included as "area/File.h" from src/.
# Its sources are compiled together in batches, as the test programs are (KV6_UNITY_LIBS):
# most of a file's cost is parsing the headers it shares with its neighbours. Files in
# KV6_UNITY_APART reuse a file-local name of another file and are compiled alone.
option(KV6_UNITY_LIBS "Compile each library's sources in batches" ON)
function(kv6_add_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_link_libraries(${target} PUBLIC kv6_warnings ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(KV6_UNITY_LIBS)
    kv6_group_unity_by_folder(${target} ${A_SOURCES})
  endif()
endfunction()

# KV6_UNITY_WIDE: batches of up to KV6_UNITY_WIDE_SIZE files across a whole library or
# test program instead of 16 per folder (test programs: 16 per program). A cold build on
# few cores is throughput alone, and each batch pays for its precompiled header and for
# the inline code its files share once more: the audio library compiles in about half the
# time in wide batches. A change then recompiles a larger batch, so it is for cold builds
# (CI on small machines), not for ccache'd work. Files in KV6_UNITY_FOLDER_BOUND reuse a
# file-local name of a file in another folder: they keep their folder's batches.
option(KV6_UNITY_WIDE "Batch each library's and test program's sources across the whole target" OFF)
set(KV6_UNITY_WIDE_SIZE 64 CACHE STRING "Files per batch with KV6_UNITY_WIDE")
if(KV6_UNITY_WIDE)
  set(KV6_TEST_UNITY_BATCH ${KV6_UNITY_WIDE_SIZE})
else()
  set(KV6_TEST_UNITY_BATCH 16)
endif()

# Cases of one suite that CTest runs in one process (cmake/Kv6ListCases.cmake): a suite
# longer than this runs as several processes, so a long suite still spreads over cores.
set(KV6_TEST_GROUP 16 CACHE STRING "Cases of a suite per test process")

# Batches by folder: the files of one folder, 16 at a time in name order, so a file added
# in one folder moves no other folder's batches. Sources a sub-folder adds to the target
# later (target_sources) are grouped by a call of their own: a file of a GROUP build that
# has no group is compiled alone.
function(kv6_group_unity_by_folder target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  kv6_keep_unity_apart(${ARGN} TARGET ${target})
  set(sources ${ARGN})
  list(SORT sources)
  set(previous "")
  set(index 0)
  set(wide_index 0)
  # Each call batches its own sources: a later call's batches are numbered apart.
  get_property(call TARGET ${target} PROPERTY KV6_UNITY_CALLS)
  if(NOT call)
    set(call 0)
  endif()
  math(EXPR next "${call} + 1")
  set_property(TARGET ${target} PROPERTY KV6_UNITY_CALLS ${next})
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(KV6_UNITY_WIDE)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
      get_filename_component(relative_folder "${relative}" DIRECTORY)
      if(NOT relative IN_LIST KV6_UNITY_FOLDER_BOUND AND NOT "${relative_folder}/" IN_LIST KV6_UNITY_FOLDER_BOUND)
        math(EXPR chunk "${wide_index} / ${KV6_UNITY_WIDE_SIZE}")
        math(EXPR wide_index "${wide_index} + 1")
        string(MAKE_C_IDENTIFIER "${target}_wide_${call}_${chunk}" group)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${group}")
        continue()
      endif()
    endif()
    get_filename_component(folder "${path}" DIRECTORY)
    if(NOT folder STREQUAL previous)
      set(previous "${folder}")
      set(index 0)
    endif()
    math(EXPR chunk "${index} / 16")
    math(EXPR index "${index} + 1")
    file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${target}_${name}_${chunk}" group)
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${group}")
  endforeach()
endfunction()

# Marks the sources listed in KV6_UNITY_APART to be compiled on their own
# ([TARGET <target>]: in that target's folder, when it was declared in another one;
# PROGRAM: a test program's, whose wide batches leave out KV6_UNITY_FOLDER_BOUND too).
function(kv6_keep_unity_apart)
  cmake_parse_arguments(A "PROGRAM" "TARGET" "" ${ARGN})
  set(scope "")
  if(A_TARGET)
    set(scope TARGET_DIRECTORY ${A_TARGET})
  endif()
  foreach(source IN LISTS A_UNPARSED_ARGUMENTS)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
    if(path IN_LIST KV6_UNITY_APART OR (A_PROGRAM AND KV6_UNITY_WIDE AND path IN_LIST KV6_UNITY_FOLDER_BOUND))
      set_source_files_properties("${source}" ${scope} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The test code itself is built unoptimised: it is parsed and compiled far more than it
# runs hot (the code under test keeps the build's own optimisation in its libraries), and
# -O0 compiles a test batch in about half the time of -Og (sanitizer builds too, whose
# libraries keep -O1). Its precompiled headers are made at -O0 too (gcc refuses one made
# with other optimisation macros).
set(KV6_TEST_CODE_OPTIMISATION -O0)
function(kv6_test_code_optimisation program)
  target_compile_options(${program} PRIVATE ${KV6_TEST_CODE_OPTIMISATION})
endfunction()

# kv6_select_test_program(<program> <out-var> <labels>...)
# Whether a test program is built and registered: always, unless KV6_TEST_LABELS names
# none of its labels nor the program itself. A program left out is not built by default;
# a selected one joins the kv6_selected_tests target. Every test program goes through here.
function(kv6_select_test_program name out)
  set(selected TRUE)
  if(KV6_TEST_LABELS)
    set(selected FALSE)
    foreach(label IN LISTS ARGN name)
      if(label IN_LIST KV6_TEST_LABELS)
        set(selected TRUE)
      endif()
    endforeach()
  endif()
  if(selected)
    set_property(GLOBAL APPEND PROPERTY KV6_SELECTED_TESTS ${name})
  else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set(${out} ${selected} PARENT_SCOPE)
endfunction()

include(Kv6UnityApart)

# kv6_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT <seconds>])
# A GoogleTest program; its cases run in groups of one suite (up to KV6_TEST_GROUP cases),
# each group as a process of its own, each case with its own HOME, XDG folders and TMPDIR
# (made by the shared test main). Its labels are its
# area (kv6_<area>_...) and LABELS, e.g. "threads" for programs whose cases run
# threads (the ThreadSanitizer build picks those). With KV6_TEST_LABELS set, a
# program that has none of those labels, and is not named there, is left out of the
# build and of CTest.
function(kv6_add_test name)
  cmake_parse_arguments(A "NO_UNITY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  string(REGEX REPLACE "^kv6_([a-z0-9]+)_.*$" "\\1" area "${name}")
  set(labels ${area} ${A_LABELS})

  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kv6_test_main ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY KV6_TEST_PROGRAMS ${name})
  # A program's sources are compiled together, in batches: most of each test file's cost
  # is parsing the project and JUCE headers, once per batch instead of once per file, and
  # a batch also pays about 2-4 s of its own for the precompiled headers' deferred
  # template work, so batches are large (16).
  # NO_UNITY keeps a program's files apart (files that reuse one file-local name).
  if(KV6_UNITY_TESTS AND NOT A_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV6_TEST_UNITY_BATCH})
    kv6_keep_unity_apart(${A_SOURCES} PROGRAM)
  endif()
  kv6_test_code_optimisation(${name})
  kv6_select_test_program(${name} selected ${labels})
  if(NOT selected)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # The program lists its cases after each build; CTest runs them in groups of one suite
  # (cmake/Kv6ListCases.cmake), each group as a process of its own.
  set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${name}>" "-DOUT=${cases_file}" "-DNAME=${name}"
      "-DLABELS=${labels}" "-DTIMEOUT=${A_TIMEOUT}" "-DROOT=${PROJECT_BINARY_DIR}/test-homes"
      "-DDIR=${CMAKE_CURRENT_BINARY_DIR}" "-DGROUP=${KV6_TEST_GROUP}" -P "${PROJECT_SOURCE_DIR}/cmake/Kv6ListCases.cmake"
    BYPRODUCTS "${cases_file}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${cases_file}\")\n  include(\"${cases_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  kv6_add_unprivileged_run(${name} "${labels}" ${A_SOURCES})
endfunction()

# Cases that skip as root (KV6_SKIP_IF_ROOT) check permissions that root bypasses. When
# CMake runs as root (as CI does) they get a second CTest test, <program>:unprivileged,
# that runs just those cases as the user nobody (tests/support/run-unprivileged.sh).
# As any other user they already run in the normal tests.
function(kv6_add_unprivileged_run name labels)
  if(NOT KV6_CONFIGURED_AS_ROOT)
    return()
  endif()
  set(cases "")
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" lines REGEX "^[ \t]*TEST(_F|_P)?\\(|KV6_SKIP_IF_ROOT\\(\\)")
    set(current "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*TEST(_F|_P)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)")
        if(CMAKE_MATCH_1 STREQUAL "_P")
          set(current "*${CMAKE_MATCH_2}.${CMAKE_MATCH_3}/*")
        else()
          set(current "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
        endif()
      elseif(line MATCHES "KV6_SKIP_IF_ROOT\\(\\)" AND NOT line MATCHES "define")
        if(current STREQUAL "")
          message(FATAL_ERROR "${path}: KV6_SKIP_IF_ROOT() outside a TEST body cannot be run unprivileged")
        endif()
        list(APPEND cases "${current}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES cases)
  list(LENGTH cases count)
  if(count EQUAL 0)
    return()
  endif()
  list(JOIN cases ":" filter)
  add_test(NAME ${name}:unprivileged
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/support/run-unprivileged.sh" $<TARGET_FILE:${name}> "${filter}" ${count})
  set_tests_properties(${name}:unprivileged PROPERTIES LABELS "${labels};unprivileged" TIMEOUT 300)
endfunction()

# kv6_add_bench(<name> SOURCES ... [LIBS ...]): built with everything, never run by CI.
function(kv6_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kv6_warnings benchmark::benchmark benchmark::benchmark_main ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY KV6_BENCH_PROGRAMS ${name})
endfunction()

# kv6_add_area_library(<target> [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE <sub-folder> ...])
# The area's library from every .cpp below the calling folder, so several people can add
# files to one area without editing its list. EXCLUDE names sub-folders that build a
# library of their own.
function(kv6_add_area_library target)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(folder IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  kv6_add_library(${target} SOURCES ${sources} DEPS ${A_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS})
endfunction()

# kv6_add_display_test(<test> <program> SCREEN <w>x<h> [LABELS ...] [TIMEOUT <s>] [COST <n>])
# Registers a whole program that needs an X display: it runs on a virtual display of its own
# (tests/support/with-xvfb.sh), so display tests run side by side. The program is selected
# by its own labels (kv6_select_test_program); the test gets "display" and LABELS. COST
# makes a long test start first.
function(kv6_add_display_test test program)
  cmake_parse_arguments(A "" "SCREEN;TIMEOUT;COST" "LABELS;ARGS" ${ARGN})
  if(NOT A_SCREEN)
    set(A_SCREEN 1920x1200)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  string(REGEX REPLACE "^kv6_([a-z0-9]+)_.*$" "\\1" area "${program}")
  kv6_select_test_program(${program} selected ${area} display ${A_LABELS})
  if(NOT selected)
    return()
  endif()
  find_program(KV6_XVFB Xvfb REQUIRED)
  # Compiled as the other test programs are: in batches, the test code at -Og.
  get_target_property(unity ${program} UNITY_BUILD)
  if(KV6_UNITY_TESTS AND NOT unity)
    get_target_property(sources ${program} SOURCES)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV6_TEST_UNITY_BATCH})
    kv6_keep_unity_apart(${sources} PROGRAM)
    kv6_test_code_optimisation(${program})
  endif()
  add_test(NAME ${test}
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/support/with-xvfb.sh" "${A_SCREEN}" $<TARGET_FILE:${program}> ${A_ARGS})
  set_tests_properties(${test} PROPERTIES
    LABELS "${area};display;${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KV6_TEST_ROOT=${PROJECT_BINARY_DIR}/test-homes")
  # A display test runs a whole program for seconds: without a COST of its own it still
  # starts before the single cases (cost 0), so none is left running alone at the end.
  if(NOT A_COST)
    set(A_COST 20)
  endif()
  set_tests_properties(${test} PROPERTIES COST ${A_COST})
  # Pictures for people go to the build folder; scripts/update-screenshots.sh copies the
  # kept ones into docs/screenshots, so a test run never changes the source tree.
  target_compile_definitions(${program} PRIVATE "KV6_SCREENSHOT_DIR=\"${PROJECT_BINARY_DIR}/screenshots\"")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/screenshots")
  set_property(GLOBAL APPEND PROPERTY KV6_TEST_PROGRAMS ${program})
endfunction()
