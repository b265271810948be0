# Installs twsupport (stripped) into a private prefix, moves the prefix elsewhere, then
# builds and runs consumers against it: the CMake package with and without its qt
# component, pkg-config for both libraries, and the C header from a C compiler. Nothing
# needs LD_LIBRARY_PATH: the installed programs find the library by their run path, the
# consumers by the one CMake gives them or the one pkg-config's libdir gives.
#
#   -DSOURCE_DIR=... -DWORK_DIR=... -DMODE=shared -DBINARY_DIR=<a build to install>
#   -DSOURCE_DIR=... -DWORK_DIR=... -DMODE=static   (builds the library static first)
#   -DWITH_QT=ON|OFF
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(R "" "DIR;EXPECT" "" ${ARGN})
  if(NOT R_DIR)
    set(R_DIR ${WORK_DIR})
  endif()
  execute_process(COMMAND ${R_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${R_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN R_UNPARSED_ARGUMENTS " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  if(R_EXPECT AND NOT out MATCHES "${R_EXPECT}")
    message(FATAL_ERROR "unexpected output of ${R_UNPARSED_ARGUMENTS}: ${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/tmp ${WORK_DIR}/fixed)

# Nothing of the user's: every location of the library and of Qt in the work folder.
set(ENV{HOME} ${WORK_DIR}/home)
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/home/.config)
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/home/.local/share)
set(ENV{XDG_STATE_HOME} ${WORK_DIR}/home/.local/state)
set(ENV{XDG_CACHE_HOME} ${WORK_DIR}/home/.cache)
set(ENV{TWSUPPORT_COMMON_APPDATA} ${WORK_DIR}/common)
set(ENV{TWSUPPORT_TEMP_DIR} ${WORK_DIR}/tmp)
set(ENV{TWSUPPORT_FIXED_DRIVES} ${WORK_DIR}/fixed)
set(ENV{TWSUPPORT_RAM_DRIVES} "")
set(ENV{QT_QPA_PLATFORM} offscreen)
unset(ENV{LD_LIBRARY_PATH})

if(MODE STREQUAL "static")
  set(BINARY_DIR ${WORK_DIR}/static-build)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DBUILD_SHARED_LIBS=OFF -DTWSUPPORT_BUILD_TESTS=OFF -DTWSUPPORT_WITH_QT=${WITH_QT})
  run(${CMAKE_COMMAND} --build ${BINARY_DIR} -j 4)
endif()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/installed --strip)
# The installed tree must work wherever it is put.
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/prefix)
set(prefix ${WORK_DIR}/prefix)
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
execute_process(COMMAND pkg-config --variable=libdir twsupport OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# A stripped install carries no debug information.
find_program(READELF readelf)
file(GLOB shared_libraries ${libdir}/libtwsupport*.so.*.*)
if(READELF)
  foreach(file ${shared_libraries} ${prefix}/bin/twsupport)
    execute_process(COMMAND ${READELF} -S --wide ${file} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.debug_info")
      message(FATAL_ERROR "${file} is installed with its debug information")
    endif()
  endforeach()
endif()

# The command line comes with its man page and its bash completion.
foreach(file share/man/man1/twsupport.1 share/bash-completion/completions/twsupport)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()

# Details for the C example, stored with the installed command line (which finds its
# library without LD_LIBRARY_PATH).
run(${prefix}/bin/twsupport details --name "Package Test" --email package@example.com)

function(cmake_consumer name)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/${name} -B ${WORK_DIR}/${name}
      -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
endfunction()

cmake_consumer(cmake)
run(${WORK_DIR}/cmake/consumer EXPECT "subject=New Support File estimate=250")
cmake_consumer(c)
file(REMOVE ${WORK_DIR}/support.zip)
run(${WORK_DIR}/c/c_consumer EXPECT "/[^\n]*\\.[zZ][iI][pP]\nsaved support.zip\n")
if(NOT EXISTS ${WORK_DIR}/support.zip)
  message(FATAL_ERROR "the C example saved no support.zip")
endif()
# A second run, without a terminal, does not replace it, and says so.
execute_process(COMMAND ${WORK_DIR}/c/c_consumer WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "support.zip was not saved: ")
  message(FATAL_ERROR "the C example's second run (${rc}) did not tell the failed save: ${out}\n${err}")
endif()
file(REMOVE ${WORK_DIR}/support.zip)

# pkg-config: the prefix is where the files are now, not where they were installed.
execute_process(COMMAND pkg-config --variable=prefix twsupport OUTPUT_VARIABLE pc_prefix
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${pc_prefix}" pc_prefix)
file(REAL_PATH "${prefix}" real_prefix)
if(NOT pc_prefix STREQUAL real_prefix)
  message(FATAL_ERROR "twsupport.pc names the prefix ${pc_prefix}, not ${real_prefix}")
endif()

function(pkg_flags out)
  execute_process(COMMAND pkg-config --cflags --libs ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN}: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

pkg_flags(core_flags twsupport)
list(APPEND core_flags -Wl,-rpath,${libdir})
run(c++ -std=c++20 ${SOURCE_DIR}/tests/package/cmake/main.cpp -o ${WORK_DIR}/pc_consumer
    ${core_flags})
run(${WORK_DIR}/pc_consumer EXPECT "estimate=250")
run(cc -std=c89 -pedantic -Wall -Wextra -Werror ${SOURCE_DIR}/tests/package/c/main.c
    -o ${WORK_DIR}/pc_c_consumer ${core_flags})
run(${WORK_DIR}/pc_c_consumer EXPECT "\\.[zZ][iI][pP]\n")

# The Python module finds the installed library beside it, without LD_LIBRARY_PATH.
find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(MODE STREQUAL "shared" AND PYTHON3)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PYTHON3}
      ${SOURCE_DIR}/tests/capi/capi_test.py - ${prefix}/lib/python3/dist-packages
      EXPECT "twsupport module: generate and read back")
endif()

# The C header is clean C89 and clean C++ under every warning clang has.
find_program(CLANG clang)
if(CLANG)
  file(WRITE ${WORK_DIR}/header.c "#include <twsupport/twsupport_c.h>\nint main(void) { return 0; }\n")
  run(${CLANG} -std=c89 -pedantic -Weverything -Werror -fsyntax-only -I${prefix}/include
      ${WORK_DIR}/header.c)
  run(${CLANG} -x c++ -std=c++20 -Weverything -Werror -Wno-c++98-compat -fsyntax-only
      -I${prefix}/include ${WORK_DIR}/header.c)
endif()

if(WITH_QT)
  cmake_consumer(cmake-qt)
  run(${WORK_DIR}/cmake-qt/qt_consumer EXPECT "qt subject=New Support File")
  pkg_flags(qt_flags twsupport-qt)
  list(APPEND qt_flags -Wl,-rpath,${libdir})
  run(c++ -std=c++20 -fPIC ${SOURCE_DIR}/tests/package/cmake-qt/main.cpp
      -o ${WORK_DIR}/pc_qt_consumer ${qt_flags})
  run(${WORK_DIR}/pc_qt_consumer EXPECT "qt subject=New Support File")
endif()
message(STATUS "package (${MODE}): CMake, pkg-config and C consumers built and ran")
