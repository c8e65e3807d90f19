# Compiles SOURCE (which includes zanvo.hpp) as C++14 with COMPILER and INCLUDE on the include
# path: the compile must fail with exactly one error, the header's own.
execute_process(
  COMMAND ${COMPILER} -std=c++14 -fsyntax-only -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "zanvo.hpp compiled as C++14")
endif()
string(REGEX MATCHALL "error:" errors "${text}")
list(LENGTH errors count)
if(NOT count EQUAL 1 OR NOT text MATCHES "zanvo.hpp needs C\\+\\+17 or later")
  message(FATAL_ERROR "C++14 gave ${count} errors, not the header's one:\n${text}")
endif()
