# Installs headers, the library, a CMake package (Pellam::pellam, with a
# version file) and pellam.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(PELLAM_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Pellam")

install(TARGETS pellam EXPORT PellamTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/pellam" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT PellamTargets NAMESPACE Pellam:: DESTINATION ${PELLAM_CMAKE_DIR})

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/PellamConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/PellamConfig.cmake"
                              INSTALL_DESTINATION ${PELLAM_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/PellamConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/PellamConfig.cmake" "${PROJECT_BINARY_DIR}/PellamConfigVersion.cmake"
        DESTINATION ${PELLAM_CMAKE_DIR})

configure_file("${PROJECT_SOURCE_DIR}/cmake/pellam.pc.in" "${PROJECT_BINARY_DIR}/pellam.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pellam.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
