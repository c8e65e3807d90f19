# Shared by the hosts that build zanvo inside their own tree (subdirectory/, fetchcontent/): the
# host's own flag and build type reach zanvo's code, and nothing of zanvo's reaches the host.
# Included before zanvo is added, then zanvo_host_check() after it.
add_compile_options(-fstack-protector-strong) # the host's own flag, seen by scripts/check-package.sh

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

  add_executable(consumer ${CMAKE_CURRENT_LIST_DIR}/../consumer/consumer.c)
  set_target_properties(consumer PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(consumer PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_link_libraries(consumer PRIVATE zanvo::zanvo)
endfunction()
