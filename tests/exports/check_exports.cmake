# cmake -DLIBRARY=path -DKIND=dll -DOBJDUMP=objdump -P check_exports.cmake
# cmake -DLIBRARY=path -DKIND=elf -DNM=nm -P check_exports.cmake
# Fails unless the library exports exactly the expected names; a DLL must also import from
# Windows system DLLs only.
cmake_minimum_required(VERSION 3.25)
set(expected
  zanvo_assigntarget zanvo_closechannel zanvo_closeconn zanvo_conn_stats zanvo_connect
  zanvo_connect_wait_cb zanvo_connect_wait_cb_time zanvo_connect_wait_time
  zanvo_getlocaladdress zanvo_getpeer zanvo_ignore_rdm zanvo_init zanvo_initdriver zanvo_listen
  zanvo_openchannel zanvo_openconn zanvo_poll_connect zanvo_poll_listen zanvo_query
  zanvo_query_rdm zanvo_receive zanvo_receive_rdm zanvo_send zanvo_send_rdm zanvo_shutdown)
set(system_dlls kernel32.dll msvcrt.dll ws2_32.dll wsock32.dll user32.dll advapi32.dll
    ntdll.dll)

if(KIND STREQUAL "dll")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
  endif()
  # The name table: lines "\t[   n] name" after "[Ordinal/Name Pointer] Table".
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at LESS 0)
    message(FATAL_ERROR "no export name table in ${LIBRARY}")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 names_part)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]*" lines "${names_part}")
  set(exported)
  foreach(line ${lines})
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
  string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${dump}")
  foreach(import ${imports})
    string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls)
      message(FATAL_ERROR "${LIBRARY} imports ${dll}, which is not a Windows system DLL")
    endif()
  endforeach()
  if(NOT imports)
    message(FATAL_ERROR "no import table found in ${LIBRARY}")
  endif()
elseif(KIND STREQUAL "elf")
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TDBRVW] [^\n]*" lines "${dump}")
  set(exported)
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
else()
  message(FATAL_ERROR "KIND must be dll or elf")
endif()

list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${exported}\nexpected:\n  ${expected}")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY}: ${count} exports as expected")
