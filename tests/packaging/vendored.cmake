# Shared by the hosts that build zanvo inside their own tree (subdirectory/, fetchcontent/): the
# host's own flag and build type reach zanvo's code, and nothing of zanvo's reaches the host.
# Included before zanvo is added; zanvo_host_game() makes the host's program (the target `game`
# of the README's recipes, the file `consumer`) and zanvo_host_check() runs once zanvo is in.
add_compile_options(-fstack-protector-strong) # the host's own flag, seen by scripts/check-package.sh

function(zanvo_host_game)
  add_executable(game ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/consumer/consumer.c)
  set_target_properties(game PROPERTIES OUTPUT_NAME consumer C_STANDARD 99 C_STANDARD_REQUIRED ON
                                        C_EXTENSIONS OFF)
  target_compile_options(game PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # The host's own install step: scripts/check-package.sh looks for zanvo's files beside it.
  install(TARGETS game)
endfunction()

function(zanvo_host_check)
  if(NOT TARGET zanvo::zanvo)
    message(FATAL_ERROR "zanvo gives no zanvo::zanvo")
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "the build type became '${CMAKE_BUILD_TYPE}'")
  endif()
  get_directory_property(options COMPILE_OPTIONS)
  if(NOT options STREQUAL "-fstack-protector-strong")
    message(FATAL_ERROR "the host's compile options became '${options}'")
  endif()
  foreach(variable CMAKE_EXPORT_COMPILE_COMMANDS CMAKE_CXX_STANDARD CMAKE_C_STANDARD)
    if(${variable})
      message(FATAL_ERROR "zanvo set ${variable} for the host")
    endif()
  endforeach()
  # The tests, benchmarks, examples and tools are zanvo's own: none is defined in a host's tree.
  foreach(target gtest gtest_main zanvo_test_support channels_test exports_c_test zanvo-demo
                 zanvo-chat zanvo-bench)
    if(TARGET ${target})
      message(FATAL_ERROR "zanvo defined its ${target} in the host's build")
    endif()
  endforeach()
  # BUILD_SHARED_LIBS is the host's: unset, a vendored library is static.
  get_target_property(type zanvo::zanvo TYPE)
  if((NOT DEFINED BUILD_SHARED_LIBS OR NOT BUILD_SHARED_LIBS) AND NOT type STREQUAL "STATIC_LIBRARY")
    message(FATAL_ERROR "zanvo is a ${type} where BUILD_SHARED_LIBS is '${BUILD_SHARED_LIBS}'")
  endif()
endfunction()
