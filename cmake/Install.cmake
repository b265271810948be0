include(CMakePackageConfigHelpers)

install(TARGETS twsupport EXPORT twsupportTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET twsupport_cli)
  install(TARGETS twsupport_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/twsupport DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# One package; the Qt module is its "qt" component (ui/qt installs its targets beside).
get_target_property(twsupport_type twsupport TYPE)
if(twsupport_type STREQUAL "SHARED_LIBRARY")
  set(TWSUPPORT_SHARED TRUE)
else()
  set(TWSUPPORT_SHARED FALSE)
endif()
install(EXPORT twsupportTargets NAMESPACE twsupport::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/twsupport)
configure_package_config_file(cmake/twsupportConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/twsupportConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/twsupport)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/twsupportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/twsupportConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/twsupportConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/twsupport)

# pkg-config files that find their prefix from where they lie, so that the tree may be
# installed anywhere (cmake --install --prefix) and moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH TWSUPPORT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TWSUPPORT_PC_TO_PREFIX "${TWSUPPORT_PC_TO_PREFIX}")
# The libraries that the library itself links are the consumer's business only when it is
# static (then its link needs them, and the C++ runtime for a C program).
set(pc_private "-lpthread")
if(CMAKE_DL_LIBS)
  string(APPEND pc_private " -l${CMAKE_DL_LIBS}")
endif()
set(pc_requires "libcurl libzip libdeflate libpcre2-8 libssl libcrypto sqlite3 zlib")
if(WIN32)
  # twsupport.dll holds all of them; the static library needs Windows' own as well.
  set(pc_requires "libcurl libcrypto libzip libdeflate libpcre2-8 zlib")
  list(TRANSFORM TWSUPPORT_WINDOWS_LIBRARIES PREPEND -l OUTPUT_VARIABLE pc_private)
  list(JOIN pc_private " " pc_private)
  string(PREPEND pc_private "-lpthread ")
endif()
# Users of the static library on Windows must not import from a DLL.
set(TWSUPPORT_PC_CFLAGS "")
if(WIN32 AND NOT TWSUPPORT_SHARED)
  set(TWSUPPORT_PC_CFLAGS " -DTWSUPPORT_STATIC")
endif()
if(TWSUPPORT_SHARED AND WIN32)
  set(TWSUPPORT_PC_DEPENDENCIES "Libs: -L\${libdir} -ltwsupport")
elseif(TWSUPPORT_SHARED)
  set(TWSUPPORT_PC_DEPENDENCIES "Requires.private: ${pc_requires}
Libs: -L\${libdir} -ltwsupport
Libs.private: ${pc_private}")
else()
  set(TWSUPPORT_PC_DEPENDENCIES "Requires: ${pc_requires}
Libs: -L\${libdir} -ltwsupport -lstdc++ -lm ${pc_private}")
endif()
configure_file(cmake/twsupport.pc.in ${CMAKE_CURRENT_BINARY_DIR}/twsupport.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/twsupport.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET twsupport_qt)
  configure_file(cmake/twsupport-qt.pc.in ${CMAKE_CURRENT_BINARY_DIR}/twsupport-qt.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/twsupport-qt.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
