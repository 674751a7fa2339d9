# Include views: each target sees only the source folders it may use.
#
# Sources include each other by their path from the repository root
# ("core/serial/serial_channel.h"), but the root itself is no target's include
# folder: that would let core/ include gui/. Instead each target gets a folder
# of its own in the build tree, build/include/<view>/, holding symbolic links
# to the source folders it may use, and only that folder is on its include
# path. A core file that includes "gui/..." then fails to compile, because
# core's view has no gui/ in it.
#
# The links are made at configure time on the build host, so this also holds
# for the Windows cross build, which runs on Linux.

set(QEL_INCLUDE_VIEWS ${CMAKE_BINARY_DIR}/include)

# qel_include_view(<view> <folder>...)
# Makes build/include/<view>/ with one link per folder (a path from the
# repository root, e.g. "core" or "sim/board"). A target takes it with
# target_include_directories(<target> PUBLIC|PRIVATE ${QEL_INCLUDE_VIEWS}/<view>);
# PUBLIC passes the view on to the targets that link this one.
function(qel_include_view view)
  set(dir ${QEL_INCLUDE_VIEWS}/${view})
  # Made afresh each time, so a folder dropped from the list is gone too
  # (removing the folder removes the links, never what they point at).
  file(REMOVE_RECURSE ${dir})
  foreach(folder ${ARGN})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "include view ${view}: no source folder ${folder}")
    endif()
    get_filename_component(parent ${dir}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} RESULT result SYMBOLIC)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "include view ${view}: cannot link ${folder}: ${result}")
    endif()
  endforeach()
endfunction()
