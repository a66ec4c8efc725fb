# SPDX-License-Identifier: GPL-3.0-or-later
# What every Windows program of the project takes: the wide-character entry point (wmain or
# wWinMain, so that arguments arrive as UTF-16 whatever the code page) and, where a manifest is
# named, that manifest embedded (MinGW links none of its own).
function(morvane_windows_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "MANIFEST" "")
    if(NOT WIN32)
        return()
    endif()
    if(MINGW)
        target_link_options(${target} PRIVATE -municode)
    endif()
    if(arg_MANIFEST)
        morvane_embed_manifest(${target} ${arg_MANIFEST})
    endif()
endfunction()

# `manifest` embedded in the Windows program `target`, as resource 1 of type RT_MANIFEST.
function(morvane_embed_manifest target manifest)
    if(NOT WIN32)
        return()
    endif()
    if(MSVC)
        target_sources(${target} PRIVATE ${manifest})
        return()
    endif()
    get_filename_component(manifest ${manifest} ABSOLUTE)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${manifest}\"\n")
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
endfunction()
