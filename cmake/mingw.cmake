# Cross-compiles a static Windows console executable with MinGW-w64.
# QEL32_MINGW_ARCH picks i686 (32-bit, the default) or x86_64. The -posix
# compilers are named explicitly: the -win32 ones lack <mutex> and <thread>
# and become the default once installed.
set(QEL32_MINGW_ARCH i686 CACHE STRING "MinGW-w64 target: i686 or x86_64")
set(triple ${QEL32_MINGW_ARCH}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QEL32_MINGW_ARCH})
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(QEL32_MINGW_ARCH STREQUAL "i686")
  # SSE2 is the floor of every Windows since 8. Windows keeps a 32-bit
  # program's stack 4-byte aligned, so functions that spill vectors realign it.
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
endif()
if(QEL32_MINGW_ARCH STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
