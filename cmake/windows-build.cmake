# What the Windows build takes from the build machine: the header-only JSON
# and command-line libraries (their own folders only, never the machine's
# whole include directory) and GoogleTest's sources.
set(QUARNELL_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QUARNELL_HOST_HEADERS})
foreach(folder nlohmann CLI)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${QUARNELL_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QUARNELL_HOST_HEADERS})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${QUARNELL_HOST_HEADERS})

# Windows 7's API and up, Unicode where a call has both forms.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# The C library's printf family with C99 formats (%zu, %lld), and its
# reentrant time conversions (gmtime_r, localtime_r).
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _POSIX_THREAD_SAFE_FUNCTIONS)
# Optimised as the Linux build is (-O2): GCC 12 at -O3 reports false
# overlaps in std::string's inlined copies (-Wrestrict).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")

if(QUARNELL_BUILD_TESTS)
  # The tests run under Wine in the build tree's own prefix, never the
  # user's (scripts/wine-prefix starts it), with Wine's chatter off.
  if(NOT QUARNELL_WINE64)
    message(FATAL_ERROR "wine64 is missing: run scripts/install-deps")
  endif()
  find_program(QUARNELL_ENV env NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARNELL_ENV} WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      ${QUARNELL_WINE64})
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not held to the project's warnings.
  foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -w)
    endif()
  endforeach()
endif()

# SQLite for the history, built from the pinned source scripts/fetch-sqlite
# prepares (no Windows build of it comes with the system's packages).
set(QUARNELL_SQLITE_DIR "${PROJECT_SOURCE_DIR}/build-deps/sqlite" CACHE PATH
    "Where sqlite3.c and sqlite3.h are (scripts/fetch-sqlite puts them there)")
if(NOT EXISTS ${QUARNELL_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "${QUARNELL_SQLITE_DIR}/sqlite3.c is missing: run scripts/fetch-sqlite")
endif()
enable_language(C)
add_library(quarnell_sqlite3 STATIC ${QUARNELL_SQLITE_DIR}/sqlite3.c)
target_include_directories(quarnell_sqlite3 SYSTEM PUBLIC ${QUARNELL_SQLITE_DIR})
target_compile_definitions(quarnell_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(quarnell_sqlite3 PRIVATE -w -O2)
add_library(SQLite::SQLite3 ALIAS quarnell_sqlite3)
