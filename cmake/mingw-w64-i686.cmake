# Cross build for 32-bit Windows, which runs on 32- and 64-bit Windows alike. This machine has
# no 32-bit Wine, so no emulator is named: the programs and tests are built, not run here.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MORVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
