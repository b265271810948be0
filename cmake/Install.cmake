include(CMakePackageConfigHelpers)

install(TARGETS twsupport EXPORT twsupportTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS twsupport_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/twsupport DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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

configure_file(cmake/twsupport.pc.in ${CMAKE_CURRENT_BINARY_DIR}/twsupport.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/twsupport.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
