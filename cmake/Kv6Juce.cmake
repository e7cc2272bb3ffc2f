# JUCE, compiled once into kv6_juce; every program and test that needs JUCE links kv6::juce.
find_package(JUCE CONFIG REQUIRED)

set(KV6_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_formats juce_audio_devices juce_audio_processors juce_audio_utils)
# JUCE's DSP module is only the convolution benchmark's reference.
if(KV6_BUILD_BENCH)
  list(APPEND KV6_JUCE_MODULES juce_dsp)
endif()

add_library(kv6_juce STATIC)
foreach(m IN LISTS KV6_JUCE_MODULES)
  target_link_libraries(kv6_juce PRIVATE juce::${m})
endforeach()
# JUCE 7.0.5's GIF decoder reads buffer[-2] and buffer[-1] of a member array on its first
# block (juce_GIFLoader.cpp, getCode), which it does for the dragging-hand cursor every
# editor makes: its bounds check would end every sanitized editor test in JUCE's own code.
if(KV6_SANITIZE MATCHES "undefined")
  set_source_files_properties("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
    TARGET_DIRECTORY kv6_juce PROPERTIES COMPILE_OPTIONS "-fno-sanitize=bounds")
endif()

# Settings shared by JUCE and every file that includes it (one definition of each macro).
set(KV6_JUCE_DEFS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
  "JUCE_ALSA_MIDI_NAME=\"KOLVAREN 6\""
  "JucePlugin_Name=\"Kolvaren 6\"")
target_compile_definitions(kv6_juce PUBLIC ${KV6_JUCE_DEFS}
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
foreach(m IN LISTS KV6_JUCE_MODULES)
  target_compile_definitions(kv6_juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

# Consumers see the module headers but compile none of the module sources.
target_include_directories(kv6_juce SYSTEM INTERFACE $<TARGET_PROPERTY:kv6_juce,INCLUDE_DIRECTORIES>)
target_link_libraries(kv6_juce PUBLIC
  PkgConfig::KV6_FLAC PkgConfig::KV6_CODECS PkgConfig::KV6_CURL Threads::Threads ${CMAKE_DL_LIBS})
target_link_libraries(kv6_juce PRIVATE juce::juce_recommended_config_flags)

# The X11, ALSA, font and GTK libraries JUCE loads or links on Linux.
pkg_check_modules(KV6_JUCE_SYS REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig x11 xext xinerama xrandr xcursor)
target_link_libraries(kv6_juce PUBLIC PkgConfig::KV6_JUCE_SYS)

# Precompiled JUCE headers for every JUCE user.
add_library(kv6_juce_pch INTERFACE)
target_link_libraries(kv6_juce_pch INTERFACE kv6_juce)
add_library(kv6::juce ALIAS kv6_juce_pch)

# The JUCE headers are precompiled once for the libraries (-fPIC) and once for the test
# programs (-fPIE); every other user reuses one of the two. gcc takes a precompiled header
# only when it was made with the same code-generation flags, so the two hosts carry what
# their users carry (the warnings target, JUCE's definitions, GoogleTest's for programs);
# a mismatch is an error rather than a silent, slower fall-back to the plain headers.
set(KV6_JUCE_PCH_HEADERS
  <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_audio_basics/juce_audio_basics.h>
  <juce_audio_formats/juce_audio_formats.h> <juce_audio_processors/juce_audio_processors.h>
  <juce_gui_basics/juce_gui_basics.h>)

add_library(kv6_juce_pch_lib OBJECT "${CMAKE_CURRENT_LIST_DIR}/JucePch.cpp")
target_link_libraries(kv6_juce_pch_lib PRIVATE kv6_warnings kv6_juce)
target_precompile_headers(kv6_juce_pch_lib PRIVATE ${KV6_JUCE_PCH_HEADERS})
set_target_properties(kv6_juce_pch_lib PROPERTIES EXCLUDE_FROM_ALL TRUE)

# Programs get precompiled headers of their own kind: the JUCE headers with what every
# file of the kind includes, or (for programs without JUCE) those alone. Each host is
# compiled as its programs are: position-independent executable code with their libraries'
# definitions.
set(KV6_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <memory>
  <string> <thread> <vector>)
function(kv6_add_program_pch_hosts prefix)
  cmake_parse_arguments(A "" "" "LIBS;HEADERS" ${ARGN})
  set_property(GLOBAL PROPERTY ${prefix}_LIBS ${A_LIBS})
  set_property(GLOBAL PROPERTY ${prefix}_HEADERS ${A_HEADERS})
  add_library(${prefix}_juce OBJECT "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/JucePch.cpp")
  target_link_libraries(${prefix}_juce PRIVATE kv6_warnings kv6_juce ${A_LIBS})
  target_precompile_headers(${prefix}_juce PRIVATE ${KV6_JUCE_PCH_HEADERS} ${A_HEADERS} ${KV6_STD_PCH_HEADERS})
  add_library(${prefix}_plain OBJECT "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/JucePch.cpp")
  target_link_libraries(${prefix}_plain PRIVATE kv6_warnings ${A_LIBS})
  target_precompile_headers(${prefix}_plain PRIVATE ${A_HEADERS} ${KV6_STD_PCH_HEADERS})
  foreach(host ${prefix}_juce ${prefix}_plain)
    set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF EXCLUDE_FROM_ALL TRUE)
    target_compile_options(${host} PRIVATE -fPIE)
    kv6_program_pch_optimisation(${prefix} ${host})
  endforeach()
endfunction()

# The test programs' hosts are compiled at the test code's optimisation, which their
# programs carry (kv6_test_code_optimisation).
function(kv6_program_pch_optimisation prefix target)
  if(prefix STREQUAL "kv6_test_pch")
    kv6_test_code_optimisation(${target})
  endif()
endfunction()

if(KV6_BUILD_TESTS)
  kv6_add_program_pch_hosts(kv6_test_pch LIBS GTest::gtest GTest::gmock HEADERS <gtest/gtest.h> <gmock/gmock.h>)
endif()
if(KV6_BUILD_BENCH)
  kv6_add_program_pch_hosts(kv6_bench_pch LIBS benchmark::benchmark HEADERS <benchmark/benchmark.h>)
endif()

# kv6_add_program_pch_tier(<prefix> <tier> LIBS <library> ... HEADERS <header> ...)
# A further JUCE host of the kind for the programs that link one of LIBS (directly or
# through other libraries): the JUCE host's headers with HEADERS, the large headers most of
# those programs include. A processor test file spends seconds on the processor's header
# alone, more than loading the bigger precompiled header costs; a program that links none
# of LIBS keeps the JUCE host, so the lower layers' tests never see those headers. Tiers are
# tried in the order they are added: the most specific first.
function(kv6_add_program_pch_tier prefix tier)
  cmake_parse_arguments(A "" "" "LIBS;HEADERS" ${ARGN})
  foreach(lib IN LISTS A_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  get_property(base_libs GLOBAL PROPERTY ${prefix}_LIBS)
  get_property(base_headers GLOBAL PROPERTY ${prefix}_HEADERS)
  set(host ${prefix}_${tier})
  add_library(${host} OBJECT "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/JucePch.cpp")
  target_link_libraries(${host} PRIVATE kv6_warnings kv6_juce ${base_libs} ${A_LIBS})
  target_precompile_headers(${host} PRIVATE
    ${KV6_JUCE_PCH_HEADERS} ${base_headers} ${KV6_STD_PCH_HEADERS} ${A_HEADERS})
  set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF EXCLUDE_FROM_ALL TRUE)
  # A tier holds this tree's own headers. Shared between checkouts (CCACHE_BASEDIR), ccache
  # has handed back a tier precompiled from another checkout's headers, and every file of
  # the tier then failed with redefinitions: the tier is always compiled here.
  set_target_properties(${host} PROPERTIES CXX_COMPILER_LAUNCHER "")
  target_compile_options(${host} PRIVATE -fPIE)
  kv6_program_pch_optimisation(${prefix} ${host})
  set_property(GLOBAL APPEND PROPERTY ${prefix}_TIERS ${tier})
  set_property(GLOBAL PROPERTY ${prefix}_TIER_${tier}_LIBS ${A_LIBS})
endfunction()

# Whether <target> links <wanted>: itself, or through the libraries it links, private
# (link-only) ones included. Answers are kept per pair.
function(kv6_links_target target wanted out)
  get_property(known GLOBAL PROPERTY "KV6_LINKS_${wanted}_${target}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "KV6_LINKS_${wanted}_${target}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "KV6_LINKS_${wanted}_${target}" FALSE)  # a cycle ends here
  set(result FALSE)
  if(target STREQUAL wanted)
    set(result TRUE)
  else()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(libs "")
    else()
      get_target_property(libs ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_libs ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs interface_libs)
      if(lib MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(lib "${CMAKE_MATCH_1}")
      endif()
      if(lib MATCHES "^::@" OR NOT TARGET "${lib}")
        continue()
      endif()
      get_target_property(aliased "${lib}" ALIASED_TARGET)
      if(aliased)
        set(lib "${aliased}")
      endif()
      kv6_links_target("${lib}" ${wanted} linked)
      if(linked)
        set(result TRUE)
        break()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "KV6_LINKS_${wanted}_${target}" ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The JUCE host of the kind for <program>: the first tier whose libraries it links, else
# <prefix>_juce.
function(kv6_juce_pch_host_for program prefix out)
  set(host ${prefix}_juce)
  get_property(tiers GLOBAL PROPERTY ${prefix}_TIERS)
  foreach(tier IN LISTS tiers)
    get_property(tier_libs GLOBAL PROPERTY ${prefix}_TIER_${tier}_LIBS)
    foreach(lib IN LISTS tier_libs)
      kv6_links_target(${program} ${lib} linked)
      if(linked)
        set(${out} ${prefix}_${tier} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

function(kv6_use_juce_pch target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM kv6_test_pch_juce)
  else()
    target_precompile_headers(${target} REUSE_FROM kv6_juce_pch_lib)
  endif()
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)
endfunction()

# Whether a target's compile carries JUCE's usage requirements: it links kv6::juce itself,
# or through a library whose interface passes it on (a private, link-only JUCE does not).
function(kv6_interface_uses_juce target out)
  get_property(known GLOBAL PROPERTY "KV6_USES_JUCE_${target}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "KV6_USES_JUCE_${target}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "KV6_USES_JUCE_${target}" FALSE)  # a cycle ends here
  set(result FALSE)
  if(target STREQUAL "kv6_juce" OR target STREQUAL "kv6_juce_pch")
    set(result TRUE)
  else()
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    if(libs)
      _kv6_any_uses_juce(result ${libs})
    endif()
  endif()
  set_property(GLOBAL PROPERTY "KV6_USES_JUCE_${target}" ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_kv6_any_uses_juce out)
  set(result FALSE)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^\\$<LINK_ONLY:" OR lib MATCHES "^::@")
      continue()
    endif()
    if(TARGET "${lib}")
      get_target_property(aliased "${lib}" ALIASED_TARGET)
      if(aliased)
        set(lib "${aliased}")
      endif()
      kv6_interface_uses_juce("${lib}" uses)
      if(uses)
        set(result TRUE)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Gives every program of a kind (KV6_TEST_PROGRAMS with the kv6_test_pch hosts,
# KV6_BENCH_PROGRAMS with kv6_bench_pch) a precompiled header: the JUCE one where its compile
# carries JUCE, else the plain one. Programs that chose theirs keep it. Called once, after
# every program and its links are declared.
function(kv6_apply_program_pch programs_property prefix)
  get_property(programs GLOBAL PROPERTY ${programs_property})
  foreach(program IN LISTS programs)
    get_target_property(reused ${program} PRECOMPILE_HEADERS_REUSE_FROM)
    # A program that took the JUCE host (kv6_use_juce_pch) moves to a tier it qualifies for.
    if(reused STREQUAL "${prefix}_juce")
      kv6_program_pch_optimisation(${prefix} ${program})
      kv6_juce_pch_host_for(${program} ${prefix} host)
      if(NOT host STREQUAL reused)
        set_target_properties(${program} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host})
        add_dependencies(${program} ${host})
      endif()
      continue()
    endif()
    if(reused)
      continue()
    endif()
    # A program built with a sanitizer of its own (in a plain build) cannot take headers
    # compiled without it.
    get_target_property(options ${program} COMPILE_OPTIONS)
    if(options MATCHES "-fsanitize")
      continue()
    endif()
    get_target_property(libs ${program} LINK_LIBRARIES)
    set(uses FALSE)
    if(libs)
      _kv6_any_uses_juce(uses ${libs})
    endif()
    if(uses)
      kv6_juce_pch_host_for(${program} ${prefix} host)
      target_precompile_headers(${program} REUSE_FROM ${host})
    else()
      target_precompile_headers(${program} REUSE_FROM ${prefix}_plain)
    endif()
    kv6_program_pch_optimisation(${prefix} ${program})
    target_compile_options(${program} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)
  endforeach()
endfunction()
