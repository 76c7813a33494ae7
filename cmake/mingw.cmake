# The body of the cross builds for Windows with Debian's mingw-w64 (win32
# thread model); cmake/mingw-i686.cmake and cmake/mingw-x86_64.cmake set
# KV_MINGW (the target triple) and KV_WINEARCH (the Wine prefix the tests run
# in) and include it.
set(CMAKE_SYSTEM_NAME Windows)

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

# The tests run under Wine in a prefix of the build's width; the scripts read
# it from the cache (scripts/wine-env.sh).
set(KVSPOOL_WINEARCH ${KV_WINEARCH} CACHE INTERNAL "the Wine prefix's architecture")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
