# SPDX-License-Identifier: GPL-3.0-or-later
# The library and the command line built for 32-bit x86 Linux (g++-multilib), their tests run as
# they are or, on a kernel that runs no 32-bit program, under qemu-user (cmake/run-i386.sh): what
# a 32-bit size_t does to the code shows here as it would on 32-bit Windows. GoogleTest is
# compiled from its sources, as the installed one is 64-bit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-i386.sh)
