# Cross-build for 64-bit Windows with Debian's mingw-w64 (GCC, posix thread
# model). The executables run on Linux through Wine, so test discovery and
# ctest work as in a native build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MinGWTriple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MinGWTriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MinGWTriple}-g++-posix)
set(CMAKE_RC_COMPILER ${MinGWTriple}-windres)

# Headers, libraries and packages are looked up in the Windows sysroot, never among the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${MinGWTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++, GCC and winpthreads runtimes are linked in: an .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Tests are listed when ctest starts, not after each link: building never starts Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
