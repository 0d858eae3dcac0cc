# Read by cpack for the package of a cross build: Depends as dpkg-shlibdeps works it out
# for the package's architecture, with the libraries the binaries link found in the
# target's folder. The cross libraries' own records name the packages with their
# architecture ("libc6:arm64 (>= 2.36)"); the package's architecture says it already, so
# it is left out, as the target system's own records have it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(work ${CPACK_BANDIX_WORK_DIR})
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
set(executables)
foreach(binary IN LISTS CPACK_BANDIX_BINARIES)
  list(APPEND executables -e${binary})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
          dpkg-shlibdeps -O -l${CPACK_BANDIX_LIBRARY_DIR} ${executables}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE found
  RESULT_VARIABLE status
  ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_BANDIX_BINARIES}:\n${messages}")
endif()
# Binaries that link no shared library depend on nothing.
if(found MATCHES "shlibs:Depends=([^\n]*)")
  string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}( |,|$)" "\\1" depends
         "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
