# Checks the names the library exports against the 25 of its public interface, no more, no less.
#   cmake -DMODE=symbols -DNM=<nm> -DLIBRARY=<libzanvo.so> -P check_exports.cmake
#     the dynamic symbol table of the built shared library (`nm -D --defined-only`)
#   cmake -DMODE=archive -DNM=<nm> -DLIBRARY=<libzanvo.a> [-DSYMBOL_PREFIX=_] -P check_exports.cmake
#     the global functions with C names of the static library (`nm -g --defined-only`); every
#     other strong global it defines must be C++ inside namespace zanvo, so that nothing of it
#     clashes with a host's own names. SYMBOL_PREFIX is what the target puts before every C name
#     (_ on 32-bit Windows).
#   cmake -DMODE=def -DDEF_FILE=<zanvo.def> -P check_exports.cmake
#     the EXPORTS of the module definition file that the Windows build links with
#   cmake -DMODE=dll -DOBJDUMP=<objdump> -DLIBRARY=<zanvo.dll> -P check_exports.cmake
#     the export name table of the built DLL (`objdump -p`); its imports must all be Windows
#     system DLLs, and it is stripped, with a debug link to its zanvo.dll.debug
cmake_minimum_required(VERSION 3.22)
set(expected
  zanvo_init zanvo_shutdown zanvo_initdriver
  zanvo_openchannel zanvo_closechannel zanvo_assigntarget zanvo_getlocaladdress zanvo_send
  zanvo_receive zanvo_query
  zanvo_openconn zanvo_closeconn zanvo_listen zanvo_poll_listen zanvo_connect zanvo_poll_connect
  zanvo_connect_wait_time zanvo_connect_wait_cb zanvo_connect_wait_cb_time
  zanvo_getpeer zanvo_send_rdm zanvo_receive_rdm zanvo_query_rdm zanvo_ignore_rdm
  zanvo_conn_stats)

# nm_lines(OUT FLAG): the lines of `nm FLAG --defined-only` on the library, as a list.
function(nm_lines out flag)
  execute_process(COMMAND ${NM} ${flag} --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(found "")
if(MODE STREQUAL "symbols")
  nm_lines(lines -D)
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; the exports are all functions (type T), the library has no data.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
      list(APPEND found ${CMAKE_MATCH_2})
      if(NOT CMAKE_MATCH_1 STREQUAL "T")
        message(SEND_ERROR "${CMAKE_MATCH_2} is exported as type ${CMAKE_MATCH_1}, not a function")
      endif()
    elseif(NOT line STREQUAL "")
      message(SEND_ERROR "unexpected nm line: ${line}")
    endif()
  endforeach()
elseif(MODE STREQUAL "archive")
  nm_lines(lines "-g;--format=sysv")
  foreach(line IN LISTS lines)
    # "name|value|class|type|size|line|section" per symbol. Weak definitions (V, W) are the inline
    # functions and templates every user of them may define; on Windows those are COMDATs, strong
    # definitions in a section of their own named after them (.text$NAME), which the linker keeps
    # once, as it does the .refptr.NAME indirections of x86_64.
    string(REPLACE "|" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 7)
      continue()
    endif()
    list(GET fields 0 name)
    list(GET fields 2 type)
    list(GET fields 6 section)
    string(STRIP "${name}" name)
    string(STRIP "${type}" type)
    string(STRIP "${section}" section)
    if(SYMBOL_PREFIX AND name MATCHES "^${SYMBOL_PREFIX}(.*)$")
      set(name ${CMAKE_MATCH_1})
    endif()
    set(comdat FALSE)
    string(LENGTH "\$${name}" tail_length)
    string(LENGTH "${section}" section_length)
    if(section_length GREATER tail_length)
      math(EXPR start "${section_length} - ${tail_length}")
      string(SUBSTRING "${section}" ${start} -1 tail)
      if(tail STREQUAL "\$${name}")
        set(comdat TRUE)
      endif()
    endif()
    # MinGW emulates thread-local variables: __emutls_v.NAME is the control block of NAME.
    if(comdat OR type MATCHES "^[VvWw]$" OR name MATCHES "^(__emutls_[vt]\\.)?_Z[A-Z]*N[KVr]*5zanvo")
      continue()
    elseif(type STREQUAL "T" AND NOT name MATCHES "^_Z")
      list(APPEND found ${name})
    else()
      message(SEND_ERROR "${name} (type ${type}) is a global outside namespace zanvo")
    endif()
  endforeach()
elseif(MODE STREQUAL "def")
  file(STRINGS ${DEF_FILE} lines)
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND NOT line STREQUAL "")
      list(APPEND found ${line})
    endif()
  endforeach()
elseif(MODE STREQUAL "dll")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${errors}")
  endif()
  # The names follow "[Ordinal/Name Pointer] Table" as lines "\t[   n] name".
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table" at)
  if(at LESS 0)
    message(FATAL_ERROR "no export name table in ${LIBRARY}")
  endif()
  string(SUBSTRING "${listing}" ${at} -1 names)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]*" lines "${names}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND found ${name})
  endforeach()
  execute_process(COMMAND ${OBJDUMP} -h ${LIBRARY}
    OUTPUT_VARIABLE sections ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h failed on ${LIBRARY}: ${errors}")
  endif()
  if(sections MATCHES " \\.debug_info ")
    message(SEND_ERROR "${LIBRARY} still holds its debug information")
  endif()
  if(NOT sections MATCHES " \\.gnu_debuglink ")
    message(SEND_ERROR "${LIBRARY} has no debug link")
  endif()
  if(NOT EXISTS ${LIBRARY}.debug)
    message(SEND_ERROR "no ${LIBRARY}.debug beside the DLL")
  endif()
  set(system_dlls kernel32.dll msvcrt.dll ws2_32.dll wsock32.dll user32.dll advapi32.dll ntdll.dll)
  string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${listing}")
  if(NOT imports)
    message(FATAL_ERROR "no import table in ${LIBRARY}")
  endif()
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls)
      message(SEND_ERROR "${LIBRARY} imports ${dll}, which is not a Windows system DLL")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "MODE must be symbols, def or dll")
endif()

set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(extra ${found})
list(REMOVE_ITEM extra ${expected})
list(LENGTH found count)
if(missing OR extra OR NOT count EQUAL 25)
  message(FATAL_ERROR "exports differ (${count} found)\n  missing: ${missing}\n  extra: ${extra}")
endif()
message(STATUS "exactly the 25 exports")
