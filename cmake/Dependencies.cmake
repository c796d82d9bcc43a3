# Every dependency is a Debian package (scripts/packages.txt); this file turns each into a target.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)          # OpenSSL::Crypto, EVP API only
find_package(jsoncpp CONFIG REQUIRED)     # JsonCpp::JsonCpp
find_package(utf8cpp CONFIG REQUIRED)     # utf8cpp
find_package(cxxopts 3 CONFIG REQUIRED)   # cxxopts::cxxopts
find_package(date CONFIG REQUIRED)        # date::date
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)               # headers only: libcurl itself is loaded at run time
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)  # PkgConfig::TINYXML2

# Asio ships no CMake config: a header-only interface target.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
add_library(asio::asio ALIAS asio_standalone)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio decides on aligned_alloc from a macro that only some standard headers define, so two files
# could disagree (allocating with one, freeing with the other); fix the choice for every file.
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                           ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

# No deprecated OpenSSL calls.
add_compile_definitions(OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)

if(QUILL_BUILD_TESTS OR QUILL_BUILD_BENCH)
  find_package(GTest REQUIRED)            # GTest::gtest, GTest::gmock
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # keeps its -D flags
endif()
if(QUILL_BUILD_BENCH)
  find_package(benchmark REQUIRED)        # benchmark::benchmark
endif()
