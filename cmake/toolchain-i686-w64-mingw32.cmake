# Cross build for Windows with the mingw-w64 compilers of the posix thread
# model (the win32 model has no std::thread). Tcl/Tk and GoogleTest come
# from the prefixes that scripts/windows-deps.sh builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DIRLANE_WINDOWS_HOST i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
