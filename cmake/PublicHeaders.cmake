# The public headers: those a user of the toolbox includes. They are the portable headers of the
# Kernel, KernelIPC and XML layers (all but the platform halves X*.h and the *Private.h ones), and
# every header of the four layers that one of them includes, directly or not: the platform
# halves and the Linux layer's headers those need. Found by following their #include "..."
# lines, so a header that comes to include another makes that one public too. The rest (the
# Linux layer's other headers, the platform halves and private headers that only sources include)
# stays private.
#
# The headers include each other by plain name, so they are laid out flat in one folder: the
# build folder's include/PlimBase/ holds a link to each one (users in the build tree add
# include/ to their path and write <PlimBase/VString.h>), and the install copies them to
# <includedir>/PlimBase/.
#   PLIM_PUBLIC_HEADERS      the public headers (full paths)
#   PLIM_PUBLIC_INCLUDE_DIR  the build folder's include folder (holding PlimBase/)
#   PLIM_VERSION_HEADER      the generated <PlimBase/Version.h>, which carries the project's version
function(_plim_public_headers out)
  set(_public "")
  foreach(_layer Platform Kernel/Sources KernelIPC/Sources XML)
    file(GLOB _headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/PlimBase/${_layer}/*.h")
    foreach(_header ${_headers})
      get_filename_component(_name "${_header}" NAME)
      # Flat in one folder, two headers of one name would be one.
      if(DEFINED _header_${_name})
        message(FATAL_ERROR "two toolbox headers are named ${_name}: ${_header_${_name}} and ${_header}")
      endif()
      set(_header_${_name} "${_header}")
      if(NOT _layer STREQUAL "Platform" AND NOT _name MATCHES "^X" AND NOT _name MATCHES "Private\\.h$")
        list(APPEND _public "${_header}")
      endif()
    endforeach()
  endforeach()
  set(_todo ${_public})
  while(_todo)
    list(POP_FRONT _todo _header)
    file(STRINGS "${_header}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _included "${_line}")
      if(NOT DEFINED _header_${_included})
        # The installed copy would not find it.
        message(FATAL_ERROR "the public header ${_header} includes \"${_included}\", which is no header "
                            "of the toolbox's folders")
      endif()
      set(_found "${_header_${_included}}")
      if(NOT _found IN_LIST _public)
        list(APPEND _public "${_found}")
        list(APPEND _todo "${_found}")
      endif()
    endforeach()
  endwhile()
  list(SORT _public)
  set(${out} ${_public} PARENT_SCOPE)
endfunction()
_plim_public_headers(PLIM_PUBLIC_HEADERS)

set(PLIM_PUBLIC_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
# Made again at each configure, so that a header no longer public leaves it.
file(REMOVE_RECURSE "${PLIM_PUBLIC_INCLUDE_DIR}/PlimBase")
file(MAKE_DIRECTORY "${PLIM_PUBLIC_INCLUDE_DIR}/PlimBase")
foreach(_header ${PLIM_PUBLIC_HEADERS})
  get_filename_component(_name "${_header}" NAME)
  file(CREATE_LINK "${_header}" "${PLIM_PUBLIC_INCLUDE_DIR}/PlimBase/${_name}" SYMBOLIC)
endforeach()

# The one generated header: the project's version, for a program to tell which toolbox it was
# built against.
foreach(_header ${PLIM_PUBLIC_HEADERS})
  if(_header MATCHES "/Version\\.h$")
    message(FATAL_ERROR "the public header ${_header} has the name of the generated version header")
  endif()
endforeach()
set(PLIM_VERSION_HEADER "${PLIM_PUBLIC_INCLUDE_DIR}/PlimBase/Version.h")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Version.h.in" "${PLIM_VERSION_HEADER}" @ONLY)
