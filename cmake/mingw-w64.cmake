# Cross-building the Windows program (64-bit, static) with Debian's MinGW-w64 (posix threads).
# The prefixes of the dependencies built by scripts/build-windows.sh come in
# STORE_WINDOWS_PREFIXES (a CMake list, or the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT STORE_WINDOWS_PREFIXES AND DEFINED ENV{STORE_WINDOWS_PREFIXES})
  set(STORE_WINDOWS_PREFIXES "$ENV{STORE_WINDOWS_PREFIXES}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STORE_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${STORE_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only, so that nothing but Windows' own DLLs sits beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
