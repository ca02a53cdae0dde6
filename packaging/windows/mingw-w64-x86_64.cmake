# The cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the
# posix thread model (g++-mingw-w64-x86-64-posix): std::thread and the
# library's threads both work, and -static puts its winpthread into the
# executable with libstdc++ and libgcc, so that posestream.exe needs no DLL
# beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(POSESTREAM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${POSESTREAM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POSESTREAM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${POSESTREAM_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${POSESTREAM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests built for Windows run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
