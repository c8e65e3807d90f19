# Installed layout: the header, the library (libzanvo.so with its soname links, or libzanvo.a when
# BUILD_SHARED_LIBS is OFF; on Windows the stripped DLL and its zanvo.dll.debug in bin/, the import
# library and the module definition in lib/), a CMake package whose imported target is zanvo::zanvo,
# and zanvo.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZANVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zanvo)
set(ZANVO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zanvo EXPORT zanvoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zanvo.h ${PROJECT_SOURCE_DIR}/include/zanvo.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The Wireshark dissector, for `wireshark -X lua_script:PREFIX/share/zanvo/zanvo.lua`.
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/zanvo.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/zanvo)
get_target_property(ZANVO_TYPE zanvo TYPE)
if(WIN32 AND ZANVO_TYPE STREQUAL "SHARED_LIBRARY")
  # The module definition the DLL is linked with, for hosts that make their own import library.
  install(FILES ${PROJECT_SOURCE_DIR}/src/core/zanvo.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES $<TARGET_FILE:zanvo>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT zanvoTargets NAMESPACE zanvo:: FILE zanvoTargets.cmake
  DESTINATION ${ZANVO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zanvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zanvoConfig.cmake INSTALL_DESTINATION ${ZANVO_CMAKE_DIR})
# The same rule as the soname's (src/CMakeLists.txt): before 1.0 a new minor version may change
# the interface, from 1.0 on only a new major version does.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ZANVO_COMPATIBILITY SameMinorVersion)
else()
  set(ZANVO_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zanvoConfigVersion.cmake
  COMPATIBILITY ${ZANVO_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/zanvoConfig.cmake ${PROJECT_BINARY_DIR}/zanvoConfigVersion.cmake
  DESTINATION ${ZANVO_CMAKE_DIR})

# zanvo.pc finds its prefix from its own place (${pcfiledir}), so an install with
# `cmake --install BUILD --prefix DIR` is right wherever DIR is.
file(RELATIVE_PATH ZANVO_PC_UP /prefix/${ZANVO_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" ZANVO_PC_UP "${ZANVO_PC_UP}")
set(ZANVO_PC_PREFIX "\${pcfiledir}/${ZANVO_PC_UP}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZANVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZANVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zanvo.pc.in ${PROJECT_BINARY_DIR}/zanvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zanvo.pc DESTINATION ${ZANVO_PKGCONFIG_DIR})
