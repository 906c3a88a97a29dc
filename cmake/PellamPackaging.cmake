# A DEB package of everything `cmake --install` installs: the library, the
# headers, the CMake package, pellam.pc and the pellam tool. Build it with
# `cpack -G DEB` in a build directory (tests/package/run.sh does). The
# version is the project's, read from include/pellam/Version.hpp.
set(CPACK_PACKAGE_NAME "pellam")
set(CPACK_PACKAGE_VENDOR "Pellam")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: library, headers and the pellam tool")
set(CPACK_PACKAGE_CONTACT "Pellam developers <pellam@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
# The libraries come from cmake/PellamDependencies.cmake; the C++ runtime
# from the compiler.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
if(PELLAM_DEB_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${PELLAM_DEB_DEPENDS}")
endif()
include(CPack)
