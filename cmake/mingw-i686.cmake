# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, win32 thread
# model), tests run under 32-bit Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KV_MINGW i686-w64-mingw32)
set(KV_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
