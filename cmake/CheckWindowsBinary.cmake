# Fails when a Windows program or DLL imports a DLL that is not Windows' own (a mingw
# runtime or a library's DLL, which would have to ship beside it), or when a DLL exports
# more than the library's interface. Wine's set of Windows DLLs says which are Windows' own.
#   cmake -DOBJDUMP=... -DFILE=... -DSYSTEM_DLLS=<folder> [-DALSO=<dll;...>]
#         [-DEXPORTS=<regex>] -P CheckWindowsBinary.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()
if(NOT IS_DIRECTORY "${SYSTEM_DLLS}")
  message(FATAL_ERROR "no folder of Windows' DLLs at ${SYSTEM_DLLS} (Debian's wine64 package)")
endif()

set(problems "")
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST ALSO AND NOT EXISTS "${SYSTEM_DLLS}/${dll}")
    string(APPEND problems "\n  imports ${dll}, which is not Windows' own")
  endif()
endforeach()

if(DEFINED EXPORTS)
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start LESS 0)
    string(APPEND problems "\n  exports nothing")
  else()
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(REGEX REPLACE "\r?\n\r?\n.*" "" table "${table}")
    # Each line is "<tab>[ number] name"; brackets would confuse CMake's lists.
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "\t" table "${table}")
    string(REGEX MATCHALL "\t[^\t\r\n]+" names "${table}")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      if(NOT name MATCHES "${EXPORTS}")
        string(APPEND problems "\n  exports ${name}, which is not of the interface")
      endif()
    endforeach()
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${FILE}:${problems}")
endif()
