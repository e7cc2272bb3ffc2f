# Sanitizer builds (CI builds them in folders of their own, see .ci/sanitizers.sh).
# Every target, JUCE included, is compiled with the sanitizer, so JUCE's own locks and
# atomics are seen by ThreadSanitizer and its buffers by AddressSanitizer.
#   -DKV6_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DKV6_SANITIZE=thread              ThreadSanitizer
# KV6_TEST_LABELS picks the test programs to build and register (by label or program name,
# see kv6_add_test);
# the others stay out of the build. Build them all with the target kv6_selected_tests.
set(KV6_SANITIZE "" CACHE STRING "Sanitizers to build everything with (empty, address,undefined or thread)")
set(KV6_TEST_LABELS "" CACHE STRING "Build and register only the test programs with one of these labels or names (empty: all)")

if(KV6_SANITIZE)
  if(NOT KV6_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "KV6_SANITIZE must be address,undefined or thread, not '${KV6_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${KV6_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KV6_SANITIZE})
  if(KV6_SANITIZE MATCHES "undefined")
    # Undefined behaviour fails the test instead of printing a line and going on.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # A sanitized test program is large (AddressSanitizer's redzoned globals and string
  # literals, the checks' source records, line tables: up to 0.4 GB), and a hundred of them
  # did not fit on a CI disk. Line tables are kept compressed (the sanitizers' symbolizer
  # reads them so), an archive only names its objects, and AddressSanitizer's programs are
  # linked at a fixed address: position-independent, each of those records needs a
  # relocation of its own, a quarter of the program.
  add_compile_options(-gz)
  add_link_options(-gz)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
  if(KV6_SANITIZE MATCHES "address")
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
endif()
