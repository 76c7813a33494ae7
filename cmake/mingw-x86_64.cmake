# Cross build for 64-bit Windows with Debian's mingw-w64 (x86-64, win32
# thread model), tests run under 64-bit Wine.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KV_MINGW x86_64-w64-mingw32)
set(KV_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
