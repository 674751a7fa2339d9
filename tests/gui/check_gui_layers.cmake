# The folders of gui/ form a one-way graph: a folder includes only itself and
# the folders its row below names; the files directly in gui/ (main() and the
# application object) sit on top and may include any folder. Run as a test:
#
#   cmake -DROOT=<repository root> -P tests/gui/check_gui_layers.cmake
#
# It fails, naming the file and the include, when a file of gui/<a>/ includes
# gui/<b>/ and <b> is not in <a>'s row, when it includes a file directly in
# gui/, and when gui/ has a folder with sources that the table does not know.
# The rows go bottom first, and a row may name only folders above it in the
# table, so the graph cannot have a cycle.

# folder: the folders it may include
set(QEL_GUI_LAYERS
    "app:"                                   # message boxes (the prompter), QString helpers
    "terminal:app"                           # the terminal view, log and transmit commands
    "dialogs:app,terminal"                   # settings and about dialogs; they return values
    "flash:app"                              # service windows, flash commands and file list
    "upload:app"                             # the upload dialog and its browse field
    "frame:app,terminal,dialogs,flash,upload"  # the main window and its command table
)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<repository root> -P check_gui_layers.cmake")
endif()

set(known)
set(problems)
foreach(row ${QEL_GUI_LAYERS})
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 folder)
  set(allowed "")
  list(LENGTH parts n)
  if(n GREATER 1)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
  endif()
  foreach(lower ${allowed})
    if(NOT lower IN_LIST known)
      list(APPEND problems "the table lets ${folder} include ${lower}, which is not below it")
    endif()
  endforeach()
  set(allowed_${folder} ${allowed})
  list(APPEND known ${folder})
endforeach()

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT}/gui ${ROOT}/gui/*)
set(checked 0)
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${ROOT}/gui/${folder})
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/gui/${folder}/*.h ${ROOT}/gui/${folder}/*.cpp)
  if(NOT files)
    continue()  # resources
  endif()
  if(NOT folder IN_LIST known)
    list(APPEND problems "gui/${folder} is not in the table of tests/gui/check_gui_layers.cmake")
    continue()
  endif()
  foreach(file ${files})
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(NOT line MATCHES "include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(path ${CMAKE_MATCH_1})
      if(path MATCHES "^gui/([^/]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target STREQUAL folder AND NOT target IN_LIST allowed_${folder})
          list(APPEND problems "${file} includes ${path}: gui/${folder} may not include gui/${target}")
        endif()
      elseif(path MATCHES "^gui/[^/]+$")
        list(APPEND problems "${file} includes ${path}: only the files in gui/ itself include those")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "gui folder layering broken:\n  ${text}")
endif()
message(STATUS "gui folder layering: ${checked} files checked, every include goes down")
