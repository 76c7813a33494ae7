# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, win32 thread
# model), tests run under Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KV_MINGW i686-w64-mingw32)
# the win32 thread model: no libwinpthread beside the DLLs
find_program(KV_MINGW_CXX NAMES ${KV_MINGW}-g++-win32 ${KV_MINGW}-g++ REQUIRED)
find_program(KV_MINGW_CC NAMES ${KV_MINGW}-gcc-win32 ${KV_MINGW}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${KV_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KV_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KV_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# the compiler's runtime goes into each module, so that nothing is needed beside it
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
