# The folders of core/ form a one-way graph: a folder includes only itself and
# the folders its row below names. Run as a test:
#
#   cmake -DROOT=<repository root> -P cmake/check_core_layers.cmake
#
# It fails, naming the file and the include, when a file of core/<a>/
# includes core/<b>/ and <b> is not in <a>'s row, and when core/ has a folder
# that the table does not know. The rows go bottom first, and a row may name
# only folders above it in the table, so the graph cannot have a cycle.

# folder: the folders it may include
set(QEL_CORE_LAYERS
    "app:"                                       # settings, profile, strings, trace, the user seam
    "image:app"                                  # pictures and their files
    "protocol:app"                               # the block protocol over a byte stream
    "serial:app,protocol"                        # the channel and the system's serial ports
    "net:app,protocol,serial"                    # network ports; the choice of back-end
    "service:app,protocol,serial"                # the service session and block-mode exit
    "terminal:app,protocol,serial,service"       # display loop, log file, text transmit
    "flash:app,protocol,serial,service"          # flash erase and load, system reset
    "script:app,protocol,serial"                 # the Lua script engine
    "upload:app,flash,image,protocol,serial,service"  # display-window upload
    "line:app,flash,protocol,serial,service"     # the production line run
)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<repository root> -P check_core_layers.cmake")
endif()

set(known)
set(problems)
foreach(row ${QEL_CORE_LAYERS})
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

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT}/core ${ROOT}/core/*)
set(checked 0)
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${ROOT}/core/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST known)
    list(APPEND problems "core/${folder} is not in the table of cmake/check_core_layers.cmake")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/core/${folder}/*.h ${ROOT}/core/${folder}/*.cpp)
  foreach(file ${files})
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(NOT line MATCHES "include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(path ${CMAKE_MATCH_1})
      if(path MATCHES "^core/([^/]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target STREQUAL folder AND NOT target IN_LIST allowed_${folder})
          list(APPEND problems "${file} includes ${path}: core/${folder} may not include core/${target}")
        endif()
      elseif(path MATCHES "^(gui|cli|sim|tests|bench|fuzz|tools)/")
        list(APPEND problems "${file} includes ${path}: core includes only core")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "core folder layering broken:\n  ${text}")
endif()
message(STATUS "core folder layering: ${checked} files checked, every include goes down")
