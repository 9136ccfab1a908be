# What `cmake --install` puts under the prefix for C++ users: the public headers, kestrun_types
# (static) and kestrun_layout (shared), and a CMake package so that an outside project can write
#   find_package(kestrun CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE kestrun::layout kestrun::types)
# The Python package is installed by pip (pyproject.toml), from the build's python/ tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTRUN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrun)

install(TARGETS kestrun_types kestrun_layout EXPORT kestrunTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/types/include/ ${PROJECT_SOURCE_DIR}/layout/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kestrunTargets NAMESPACE kestrun:: DESTINATION ${KESTRUN_CMAKE_INSTALL_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kestrunConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kestrunConfig.cmake INSTALL_DESTINATION ${KESTRUN_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrunConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kestrunConfig.cmake ${PROJECT_BINARY_DIR}/kestrunConfigVersion.cmake
  DESTINATION ${KESTRUN_CMAKE_INSTALL_DIR})
