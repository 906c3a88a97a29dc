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

if(BUILD_SHARED_LIBS)
  set(PELLAM_LIBRARY_KIND "shared")
else()
  set(PELLAM_LIBRARY_KIND "static")
endif()
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/PellamConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/PellamConfig.cmake"
                              INSTALL_DESTINATION ${PELLAM_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/PellamConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/PellamConfig.cmake" "${PROJECT_BINARY_DIR}/PellamConfigVersion.cmake"
        DESTINATION ${PELLAM_CMAKE_DIR})

# pellam.pc names its prefix relative to its own directory (${pcfiledir}),
# so an install moved elsewhere (cmake --install --prefix, an unpacked DEB)
# still works. An absolute libdir or includedir is used as it is.
set(PELLAM_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${PELLAM_PC_DIR}")
  set(PELLAM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pellam_pc_up "/prefix/${PELLAM_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" pellam_pc_up "${pellam_pc_up}")
  set(PELLAM_PC_PREFIX "\${pcfiledir}/${pellam_pc_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(PELLAM_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(PELLAM_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/pellam.pc.in" "${PROJECT_BINARY_DIR}/pellam.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pellam.pc" DESTINATION "${PELLAM_PC_DIR}")
