# SPDX-License-Identifier: GPL-3.0-or-later
# What Debian's own packages are built with (dpkg-buildflags with hardening=+all), for the
# programs the .deb ships: fortified C library calls, stack protection, control-flow protection,
# and a program whose relocations are read-only and resolved before it starts. Only for
# optimised builds: fortification needs the optimiser.
option(MORVANE_HARDENING "Build with Debian's hardening flags (the release preset)" OFF)
if(MORVANE_HARDENING AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_definitions(_FORTIFY_SOURCE=2)
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
