# System libraries, all from Debian packages (see scripts/setup.sh). A library is linked
# only once a source calls it; JUCE's own (FLAC, Ogg/Vorbis, PNG, JPEG, zlib, curl) are
# linked to kv6_juce in Kv6Juce.cmake.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(KV6_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(KV6_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(KV6_FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(KV6_FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(KV6_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KV6_CODECS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library(kv6::sodium ALIAS PkgConfig::KV6_SODIUM)
add_library(kv6::flac ALIAS PkgConfig::KV6_FLAC)
# Single precision for the shared real FFT, double precision for the fingerprint
# analysis's own per-thread plans.
add_library(kv6_fftw INTERFACE)
target_link_libraries(kv6_fftw INTERFACE PkgConfig::KV6_FFTW3F PkgConfig::KV6_FFTW3)
add_library(kv6::fftw ALIAS kv6_fftw)

# OpenBLAS, the serial build only (libopenblas-serial-dev): BLAS must never start threads
# of its own next to the audio and worker threads. The check keeps the pthread build from
# slipping in. The serial build keeps no locks either, so every call holds
# kv6::dsp::blasMutex() and none runs on the audio thread.
find_library(KV6_OPENBLAS_SERIAL NAMES openblas
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial NO_DEFAULT_PATH)
find_path(KV6_CBLAS_INCLUDE cblas.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial NO_DEFAULT_PATH)
if(NOT KV6_OPENBLAS_SERIAL OR NOT KV6_CBLAS_INCLUDE)
  message(FATAL_ERROR "The serial OpenBLAS was not found (library: '${KV6_OPENBLAS_SERIAL}', "
    "cblas.h: '${KV6_CBLAS_INCLUDE}'); install libopenblas-serial-dev (scripts/setup.sh does).")
endif()
add_library(kv6_blas INTERFACE)
target_link_libraries(kv6_blas INTERFACE "${KV6_OPENBLAS_SERIAL}")
target_include_directories(kv6_blas SYSTEM INTERFACE "${KV6_CBLAS_INCLUDE}")
add_library(kv6::blas ALIAS kv6_blas)

if(KV6_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KV6_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
