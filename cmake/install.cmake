# Installed layout (the directories are GNUInstallDirs', decided when configuring: lib/ is
# lib/<multiarch> on Debian when CMAKE_INSTALL_PREFIX is /usr): the headers, the library
# (libzanvo.so with its soname links, or libzanvo.a when it is static; on Windows the stripped DLL
# and its zanvo.dll.debug in bin/, the import library and the module definition in lib/, or
# libzanvo.a), a CMake package whose imported target is zanvo::zanvo, zanvo.pc for pkg-config, and
# the licence, the README, the change log and docs/ in share/doc/zanvo. Included only when
# ZANVO_INSTALL is on.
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
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")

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

# zanvo.pc names the prefix given at install time (`cmake --install BUILD --prefix DIR` or
# CMAKE_INSTALL_PREFIX), and the library and include directories below it as ${prefix}/lib and
# ${prefix}/include, so that its flags are plain paths (-I/usr/include). It is written when
# installing, since --prefix is known only then; a tree moved after installing is found with
# `pkg-config --define-prefix`.
if(WIN32)
  set(ZANVO_PC_LIBS_PRIVATE -lws2_32)
endif()
install(CODE "
  set(ZANVO_PC_FILE \"${PROJECT_BINARY_DIR}/zanvo.pc\")
  set(ZANVO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZANVO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZANVO_PC_LIBS_PRIVATE \"${ZANVO_PC_LIBS_PRIVATE}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/write_pc.cmake\")")
install(FILES ${PROJECT_BINARY_DIR}/zanvo.pc DESTINATION ${ZANVO_PKGCONFIG_DIR})
