# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 32-bit Windows, which runs on 32- and 64-bit Windows alike. Debian 12's Wine is
# 64-bit only, so no emulator is named and CTest runs only the checks that read the programs;
# the test programs run under Debian 13's 32-bit Wine (scripts/check-wine10.sh).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MORVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
