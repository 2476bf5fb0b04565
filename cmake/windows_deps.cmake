# The dependencies of the Windows program, as built by scripts/build-windows.sh into the
# prefixes of the toolchain file's CMAKE_FIND_ROOT_PATH, under the target names the Linux build
# gets from its packages.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${HTTPLIB_INCLUDE_DIR})
# As Debian's library is built: gzip-encoded request bodies are read, as on Linux.
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)

find_path(BOTAN_INCLUDE_DIR botan/version.h PATH_SUFFIXES botan-2 REQUIRED)
find_library(BOTAN_LIBRARY NAMES botan-2 REQUIRED)
add_library(PkgConfig::BOTAN INTERFACE IMPORTED)
target_include_directories(PkgConfig::BOTAN INTERFACE ${BOTAN_INCLUDE_DIR})
target_link_libraries(PkgConfig::BOTAN INTERFACE ${BOTAN_LIBRARY})

find_path(NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${NLOHMANN_INCLUDE_DIR})

find_package(SQLite3 REQUIRED)
# The static zlib, not the import library of its DLL.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)

add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Statically linked: nothing beside the program but Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
set(STORE_SYSTEM_LIBRARIES ws2_32 crypt32 bcrypt advapi32 secur32 shell32 psapi)

if(STORE_BUILD_TESTS)
  # The tests' JSON Schema validator, header-only, from a folder that holds only its headers.
  find_path(VALIJSON_INCLUDE_DIR valijson/validator.hpp REQUIRED)
  add_library(valijson INTERFACE IMPORTED)
  target_include_directories(valijson INTERFACE ${VALIJSON_INCLUDE_DIR})
endif()
