# Shared part of the two Windows toolchain files; DIRLANE_WINDOWS_HOST is set.
set(CMAKE_C_COMPILER ${DIRLANE_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIRLANE_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${DIRLANE_WINDOWS_HOST}-windres)

if(NOT DEFINED DIRLANE_CACHE)
  if(DEFINED ENV{DIRLANE_CACHE})
    set(DIRLANE_CACHE "$ENV{DIRLANE_CACHE}")
  else()
    set(DIRLANE_CACHE /var/cache/dirlane)
  endif()
endif()
set(DIRLANE_TCLTK_PREFIX "${DIRLANE_CACHE}/tcltk-8.6.13-${DIRLANE_WINDOWS_HOST}")
set(DIRLANE_GTEST_PREFIX "${DIRLANE_CACHE}/googletest-1.12.1-${DIRLANE_WINDOWS_HOST}")

set(CMAKE_FIND_ROOT_PATH /usr/${DIRLANE_WINDOWS_HOST} "${DIRLANE_TCLTK_PREFIX}" "${DIRLANE_GTEST_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program and the tests import nothing but system DLLs and Tcl/Tk.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tcl/Tk as DLLs: their import libraries and headers.
set(DIRLANE_TK_INCLUDE_DIRS "${DIRLANE_TCLTK_PREFIX}/include" CACHE STRING "")
set(DIRLANE_TK_LIBRARIES "${DIRLANE_TCLTK_PREFIX}/lib/libtk86.dll.a;${DIRLANE_TCLTK_PREFIX}/lib/libtcl86.dll.a"
    CACHE STRING "")
set(DIRLANE_TK_DEFINITIONS "" CACHE STRING "")

# Tests run under wine64; the wrapper finds the Tcl/Tk DLLs and libraries
# in the same cache.
if(DIRLANE_WINDOWS_HOST STREQUAL "x86_64-w64-mingw32")
  get_filename_component(_dirlane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_dirlane_root}/scripts/wine-run.sh")
endif()
