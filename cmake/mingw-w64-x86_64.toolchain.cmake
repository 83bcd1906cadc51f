# Cross-building quillet.exe for 64-bit Windows on Debian with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The posix-threads compilers, because the program uses std::thread
# and std::mutex; the win32-threads ones lack them.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.toolchain.cmake \
#         -DQUILLET_WINDOWS_DEPS_PREFIX=<what scripts/windows-deps printed> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLET_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLET_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLET_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLET_MINGW_HOST}-windres)
set(CMAKE_AR ${QUILLET_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLET_MINGW_HOST}-ranlib CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")

# -O2 for a release, as Linux's RelWithDebInfo: at -O3 GCC 12's string inlining raises false
# -Wrestrict alarms (GCC bug 105651).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")

# One self-contained program: the GCC runtime, the C++ library and winpthread linked in, so that
# quillet.exe needs no DLL beside it, only Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the mingw-w64 tree and the cross-built prefix only, never from
# the build machine; programs (pkg-config, perl...) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLET_MINGW_HOST} ${QUILLET_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles and find_* in sub-projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLET_WINDOWS_DEPS_PREFIX)

if(QUILLET_WINDOWS_DEPS_PREFIX)
  # pkg-config answers for the cross-built libraries alone.
  set(ENV{PKG_CONFIG_LIBDIR} ${QUILLET_WINDOWS_DEPS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_ROOT_DIR ${QUILLET_WINDOWS_DEPS_PREFIX})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
