# Run by a test program's build (cmake -P): lists the program's cases and writes the CTest
# file that runs them, a group of cases per process. Starting a test program costs more
# than most of its cases (dynamic loading, JUCE's and the fixtures' set-up): on a small
# machine thousands of one-case processes cost minutes. The shared test main gives every
# case folders of its own, so a case sees in a group what it sees alone.
#   PROGRAM   the test program          OUT      the CTest file to write
#   NAME      the program's target      LABELS   its labels (a list)
#   TIMEOUT   seconds a case may take   ROOT     KV6_TEST_ROOT for the runs
#   GROUP     cases at most per group (cases of one suite only)
cmake_minimum_required(VERSION 3.25)

# Right after the link another build job forked meanwhile may still hold the new program
# open for writing, and starting it fails with "Text file busy" until that job's child
# execs: try again a few times.
foreach(attempt RANGE 5)
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT status MATCHES "Text file busy")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
endforeach()
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${NAME}: listing its cases failed (${status}):\n${errors}")
endif()

# "Suite." lines, then their cases indented; either may end in "  # GetParam() = ...".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(cases_${key} "")
  elseif(line MATCHES "^  +([^ ]+)$" AND DEFINED suite)
    list(APPEND cases_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH cases_${key} count)
  if(count EQUAL 0)
    continue()
  endif()
  # A suite of more than GROUP cases runs as several groups, so long suites still spread
  # over the cores; each group is named by its suite and its first case.
  set(index 0)
  while(index LESS count)
    math(EXPR last "${index} + ${GROUP} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    set(filter "")
    foreach(i RANGE ${index} ${last})
      list(GET cases_${key} ${i} case)
      list(APPEND filter "${suite}.${case}")
    endforeach()
    list(LENGTH filter size)
    if(count LESS_EQUAL GROUP)
      if(count EQUAL 1)
        set(test "${suite}.${case}")
      else()
        set(test "${suite}.*")
      endif()
      set(pattern "${suite}.*")
    else()
      list(GET filter 0 first)
      set(test "${first}+${size}")
      list(JOIN filter ":" pattern)
    endif()
    math(EXPR limit "${TIMEOUT} * ${size}")
    if(limit GREATER 1500)
      set(limit 1500)
    endif()
    string(APPEND text
      "add_test([=[${test}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${pattern}]==])\n"
      "set_tests_properties([=[${test}]=] PROPERTIES TIMEOUT ${limit} LABELS [==[${LABELS}]==]"
      " ENVIRONMENT [==[KV6_TEST_ROOT=${ROOT}]==] WORKING_DIRECTORY [==[${DIR}]==])\n")
    math(EXPR index "${last} + 1")
  endwhile()
endforeach()
file(WRITE "${OUT}" "${text}")
