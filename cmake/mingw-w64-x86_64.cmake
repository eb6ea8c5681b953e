# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# so std::thread works). scripts/windows.sh passes this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVA_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot and the folders in
# CMAKE_PREFIX_PATH (the cross-built Qt and hidapi); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Package configurations are found through CMAKE_PREFIX_PATH, and the host
# Qt (QT_HOST_PATH) gives moc, rcc and uic.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
