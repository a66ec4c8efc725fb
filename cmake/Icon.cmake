# SPDX-License-Identifier: GPL-3.0-or-later
# Morvane's icon, rendered at build time from its drawings in gui/icon: each PNG size Linux
# desktops look for, from the drawing gui/icon/drawings.txt names for it, and the Windows
# MAINICON. Rules that name these files must be in the folder that calls these functions, as
# CMake wants of generated files.
set(MORVANE_ICON_FOLDER ${PROJECT_SOURCE_DIR}/gui/icon)
# The large drawing, also shipped as the scalable icon.
set(MORVANE_ICON_SVG ${MORVANE_ICON_FOLDER}/morvane.svg)
# Under share/icons/hicolor: menus and panels (16 to 48), software centres (64 to 256).
set(MORVANE_ICON_SIZES)
file(STRINGS ${MORVANE_ICON_FOLDER}/drawings.txt drawn REGEX "^[0-9]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVANE_ICON_FOLDER}/drawings.txt)
foreach(line ${drawn})
    string(REGEX MATCH "^([0-9]+)[ \t]+([^ \t]+)" _ "${line}")
    list(APPEND MORVANE_ICON_SIZES ${CMAKE_MATCH_1})
    set(MORVANE_ICON_DRAWING_${CMAKE_MATCH_1} ${MORVANE_ICON_FOLDER}/${CMAKE_MATCH_2})
endforeach()
set(MORVANE_ICON_DRAWINGS ${MORVANE_ICON_FOLDER}/drawings.txt)
foreach(size ${MORVANE_ICON_SIZES})
    list(APPEND MORVANE_ICON_DRAWINGS ${MORVANE_ICON_DRAWING_${size}})
endforeach()
list(REMOVE_DUPLICATES MORVANE_ICON_DRAWINGS)
# The sizes of MAINICON's true-colour images, besides its 16-colour 32-pixel one.
set(MORVANE_WINDOWS_ICON_SIZES 16 24 32 48 256)
if(WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# Renders every size into ${CMAKE_CURRENT_BINARY_DIR}/hicolor/NxN/apps/morvane.png and sets
# out_var to the folder that holds hicolor/.
function(morvane_render_icon_sizes out_var)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(folder ${CMAKE_CURRENT_BINARY_DIR})
    set(files)
    foreach(size ${MORVANE_ICON_SIZES})
        set(png ${folder}/hicolor/${size}x${size}/apps/morvane.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/hicolor/${size}x${size}/apps
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${MORVANE_ICON_DRAWING_${size}}
            DEPENDS ${MORVANE_ICON_DRAWING_${size}} VERBATIM)
        list(APPEND files ${png})
    endforeach()
    add_custom_target(morvane_icon_sizes ALL DEPENDS ${files})
    set(${out_var} ${folder} PARENT_SCOPE)
endfunction()

# Writes ${CMAKE_CURRENT_BINARY_DIR}/morvane.ico and sets out_var to its path.
function(morvane_render_windows_icon out_var)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/morvane.ico)
    set(scripts ${PROJECT_SOURCE_DIR}/gui/icon)
    add_custom_command(OUTPUT ${ico}
        COMMAND ${Python3_EXECUTABLE} -B ${scripts}/make_ico.py ${MORVANE_ICON_FOLDER} ${ico} ${MORVANE_WINDOWS_ICON_SIZES}
        DEPENDS ${MORVANE_ICON_DRAWINGS} ${scripts}/make_ico.py ${scripts}/icon_images.py VERBATIM)
    set(${out_var} ${ico} PARENT_SCOPE)
endfunction()
