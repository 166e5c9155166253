# vantrel_headers(TARGET [HEADERS h...] [PRIVATE h...])
#
# Makes a library's headers reachable as "<folder>/<name>.h" from the
# project root (#include "platform/rtl/SysUtils.h"), but only to the library
# itself and to what links it: each header is linked into a folder of the
# target's own under the build tree, and that folder is the target's include
# directory. A header that no linked target offers cannot be included.
#
# HEADERS: the headers offered to users, relative to the current source
# folder; all *.h of the folder but the PRIVATE ones when left out.
# PRIVATE: headers that only the library's own sources include.
function(vantrel_headers target)
  cmake_parse_arguments(H "" "" "HEADERS;PRIVATE" ${ARGN})
  if(NOT H_HEADERS)
    file(GLOB H_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(H_PRIVATE)
      list(REMOVE_ITEM H_HEADERS ${H_PRIVATE})
    endif()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  foreach(part IN ITEMS public private)
    if(part STREQUAL "public")
      set(headers ${H_HEADERS})
      set(root ${CMAKE_BINARY_DIR}/include/${target})
      set(part_scope ${scope})
    else()
      set(headers ${H_PRIVATE})
      set(root ${CMAKE_BINARY_DIR}/include/${target}.private)
      set(part_scope PRIVATE)
    endif()
    file(REMOVE_RECURSE ${root})
    if(NOT headers)
      continue()
    endif()
    foreach(header IN LISTS headers)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        message(FATAL_ERROR "vantrel_headers(${target}): no header ${header} in ${folder}")
      endif()
      get_filename_component(subfolder ${root}/${folder}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${subfolder})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${part_scope} $<BUILD_INTERFACE:${root}>)
  endforeach()
endfunction()
