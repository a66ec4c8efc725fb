# SPDX-License-Identifier: GPL-3.0-or-later
cmake_minimum_required(VERSION 3.25)
# Fails unless PROGRAM would load on every Windows the programs are made for, from Windows 7 SP1
# on: it imports only Windows' own DLLs and, from them, only the functions listed in ALLOWED
# (each one checked by hand to be there on Windows 7 SP1 before it was added); its PE header asks
# for no newer Windows than 6.1; and it is built for MACHINE ("i386" or "x86-64").
# Wine exports the newer functions whatever Windows it reports, so running cannot show this.
# An import by ordinal counts under the name "#N" of its DLL; a delay-load import table, which
# objdump does not read out, is refused whole. HEADERS, in place of PROGRAM, names a saved
# `objdump -p` text (the check's own tests).
if(DEFINED HEADERS)
    file(READ ${HEADERS} headers)
    set(PROGRAM ${HEADERS})
else()
    # objdump's words are read below: untranslated, whatever the caller's locale.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${OBJDUMP} -p ${PROGRAM}
                    OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
endif()

string(REGEX MATCH "file format pei-([a-z0-9-]+)" format "${headers}")
if(NOT CMAKE_MATCH_1 STREQUAL MACHINE)
    message(FATAL_ERROR "${PROGRAM} is built for ${CMAKE_MATCH_1}, not ${MACHINE}")
endif()
foreach(field MajorSubsystemVersion MinorSubsystemVersion MajorOSystemVersion MinorOSystemVersion)
    string(REGEX MATCH "${field}[ \t]+([0-9]+)" found "${headers}")
    set(${field} ${CMAKE_MATCH_1})
endforeach()
foreach(kind Subsystem OSystem)
    set(version "${Major${kind}Version}.${Minor${kind}Version}")
    if(version VERSION_GREATER 6.1)
        message(FATAL_ERROR "${PROGRAM} asks for Windows ${version} (${kind}) in its header; at most 6.1 (Windows 7)")
    endif()
endforeach()

string(REGEX MATCH "Entry d ([0-9a-fA-F]+) ([0-9a-fA-F]+) Delay Import Directory" delayed "${headers}")
if(NOT delayed OR CMAKE_MATCH_1 MATCHES "[1-9a-fA-F]" OR CMAKE_MATCH_2 MATCHES "[1-9a-fA-F]")
    # The words first: CMake wraps a message's lines, and a long path before them would break them apart.
    message(FATAL_ERROR "Delay-load imports (or no readable directory of them), which cannot be checked "
                        "against ${ALLOWED}, in ${PROGRAM}")
endif()

file(STRINGS ${ALLOWED} allowed REGEX "^[^#]")
string(TOLOWER "${allowed}" allowed)
# The import table, a line each: "DLL Name: X" opens a DLL, then "  vma  hint  Function" rows.
string(REPLACE ";" "," headers "${headers}")
string(REPLACE "\n" ";" lines "${headers}")
set(dll "")
set(refused "")
foreach(line IN LISTS lines)
    if(line MATCHES "DLL Name: ([^ \t]+)")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
    elseif(dll AND line MATCHES "^[ \t]*[0-9a-f]+[ \t]+([0-9]+)[ \t]+([^ \t]+)")
        # A row without a name is an import by ordinal, in hex: "8000000000000073  000000073  <none>".
        set(name ${CMAKE_MATCH_2})
        if(name STREQUAL "<none>")
            math(EXPR ordinal "0x${CMAKE_MATCH_1}")
            set(name "#${ordinal}")
        endif()
        string(TOLOWER "${dll} ${name}" import)
        if(NOT import IN_LIST allowed)
            string(APPEND refused "\n  ${dll} ${name}")
        endif()
    elseif(line STREQUAL "" OR line MATCHES "^[ \t]*$")
        set(dll "")
    endif()
endforeach()
if(refused)
    message(FATAL_ERROR "${PROGRAM} imports what is not on ${ALLOWED}:${refused}\n"
                        "Add each only after checking that Windows 7 SP1 has it.")
endif()
