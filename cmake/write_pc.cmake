# Run by the install step (cmake/install.cmake): writes ZANVO_PC_FILE from zanvo.pc.in for the
# prefix being installed to, CMAKE_INSTALL_PREFIX here. ZANVO_PC_LIBDIR and
# ZANVO_PC_INCLUDEDIR are GNUInstallDirs' directories, relative to the prefix or absolute.
# The prefix is written without a trailing slash (the prefix / gives an empty one), and a
# directory inside it as ${prefix}/DIR, so that pkg-config prints normalised paths.
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
foreach(dir LIBDIR INCLUDEDIR)
  set(path "${ZANVO_PC_${dir}}")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${prefix}/${path}")
  endif()
  cmake_path(SET path NORMALIZE "${path}")
  string(REGEX REPLACE "/+$" "" path "${path}")
  cmake_path(IS_PREFIX prefix "${path}" NORMALIZE inside)
  if(inside AND NOT prefix STREQUAL "")
    file(RELATIVE_PATH relative "${prefix}" "${path}")
    set(ZANVO_PC_${dir} "\${prefix}/${relative}")
  elseif(prefix STREQUAL "")
    set(ZANVO_PC_${dir} "\${prefix}${path}")
  else()
    set(ZANVO_PC_${dir} "${path}")
  endif()
endforeach()
set(ZANVO_PC_PREFIX "${prefix}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zanvo.pc.in" "${ZANVO_PC_FILE}" @ONLY)
