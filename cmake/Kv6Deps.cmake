# System libraries, all from Debian packages (see scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(KV6_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(KV6_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(KV6_FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(KV6_FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(KV6_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KV6_CODECS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

# OpenBLAS: the serial build, so BLAS never starts threads of its own.
find_library(KV6_OPENBLAS_SERIAL NAMES openblas
  PATHS /usr/lib/x86_64-linux-gnu/openblas-serial NO_DEFAULT_PATH)
if(NOT KV6_OPENBLAS_SERIAL)
  find_library(KV6_OPENBLAS_SERIAL NAMES openblas REQUIRED)
endif()
find_path(KV6_CBLAS_INCLUDE cblas.h PATH_SUFFIXES openblas-serial openblas x86_64-linux-gnu/openblas-serial)
add_library(kv6_blas INTERFACE)
target_link_libraries(kv6_blas INTERFACE "${KV6_OPENBLAS_SERIAL}")
if(KV6_CBLAS_INCLUDE)
  target_include_directories(kv6_blas SYSTEM INTERFACE "${KV6_CBLAS_INCLUDE}")
endif()

add_library(kv6::sodium ALIAS PkgConfig::KV6_SODIUM)
add_library(kv6::flac ALIAS PkgConfig::KV6_FLAC)
add_library(kv6::curl ALIAS PkgConfig::KV6_CURL)
add_library(kv6::blas ALIAS kv6_blas)
add_library(kv6_fftw INTERFACE)
target_link_libraries(kv6_fftw INTERFACE PkgConfig::KV6_FFTW3F PkgConfig::KV6_FFTW3)
add_library(kv6::fftw ALIAS kv6_fftw)

if(KV6_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KV6_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
