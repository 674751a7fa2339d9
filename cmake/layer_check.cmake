# The check behind cmake/check_core_layers.cmake and
# tests/gui/check_gui_layers.cmake: the folders below LAYERS_TOP form a
# one-way graph, each including only itself and the folders its row names.
# The including script sets, then includes this file (ROOT is given on the
# command line):
#   LAYERS_TOP            the folder whose subfolders are layered (core, gui)
#   LAYERS_TABLE          rows "folder:lower,lower", bottom first; a row may
#                         name only folders above it, so there is no cycle
#   LAYERS_SCRIPT         the script, named when a folder is not in its table
#   LAYERS_FORBIDDEN      a regular expression of includes no folder may use
#   LAYERS_FORBIDDEN_WHY  what the message says of such an include
# It fails, naming the file and the include, on any include outside the
# file's row, on a forbidden include, and on a folder with sources that the
# table does not know.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<repository root> -P ${LAYERS_SCRIPT}")
endif()

set(known)
set(problems)
foreach(row ${LAYERS_TABLE})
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

set(top ${LAYERS_TOP})
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT}/${top} ${ROOT}/${top}/*)
set(checked 0)
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${ROOT}/${top}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/${folder}/*.h
       ${ROOT}/${top}/${folder}/*.cpp)
  if(NOT files)
    continue()  # no sources (resources)
  endif()
  if(NOT folder IN_LIST known)
    list(APPEND problems "${top}/${folder} is not in the table of ${LAYERS_SCRIPT}")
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
      if(path MATCHES "^${top}/([^/]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target STREQUAL folder AND NOT target IN_LIST allowed_${folder})
          list(APPEND problems
               "${file} includes ${path}: ${top}/${folder} may not include ${top}/${target}")
        endif()
      elseif(LAYERS_FORBIDDEN AND path MATCHES "${LAYERS_FORBIDDEN}")
        list(APPEND problems "${file} includes ${path}: ${LAYERS_FORBIDDEN_WHY}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${top} folder layering broken:\n  ${text}")
endif()
message(STATUS "${top} folder layering: ${checked} files checked, every include goes down")
