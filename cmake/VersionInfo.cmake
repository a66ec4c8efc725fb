# SPDX-License-Identifier: GPL-3.0-or-later
# Gives a Windows program its version resource: description, product, version and copyright,
# all from the project's own settings.
set(MORVANE_VENDOR "Morvane")
set(MORVANE_COPYRIGHT "© 2026–2027 Morvane developers. GNU GPL 3 или новее")
# The licence as Windows' version information names it (its Comments, which Explorer shows).
set(MORVANE_LICENCE "Свободная программа: GNU General Public License, версия 3 или новее (GPL-3.0-or-later)")

function(morvane_add_version_info target description)
    if(NOT WIN32)
        return()
    endif()
    set(MORVANE_FILE_NAME ${target})
    set(MORVANE_FILE_DESCRIPTION "${description}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
