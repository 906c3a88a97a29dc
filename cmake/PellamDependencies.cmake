# The libraries libpellam links, declared once. Each pellam_dependency line
# finds the library for the build and records what the installed package
# needs from it, so that adding a library is one line here:
#   - src/CMakeLists.txt links PELLAM_PUBLIC_LINK / PELLAM_PRIVATE_LINK;
#   - PellamConfig.cmake finds what the installed library needs
#     (PELLAM_CONFIG_DEPENDENCIES);
#   - pellam.pc lists the pkg-config modules and flags (PELLAM_PC_*);
#   - the DEB package depends on the Debian packages (PELLAM_DEB_DEPENDS).
#
# pellam_dependency(<name> [PUBLIC]
#                   [PACKAGE <find_package name> TARGET <imported target>]
#                   [PC_MODULE <pkg-config module> | PC_LIBS <flags>...]
#                   [DEB <Debian package>])
#   PACKAGE/TARGET: found with find_package (a CMake module or config).
#     Without them the library is found through pkg-config (PC_MODULE) and
#     linked as PkgConfig::<name>.
#   PC_MODULE: what pellam.pc requires; PC_LIBS: the link flags it lists
#     instead, for a library without a .pc file.
#   PUBLIC: the public headers need it, so consumers always link it;
#     otherwise only a static libpellam passes it on.
#   DEB: the Debian package the installed library needs (its -dev package:
#     a static libpellam links it, and it brings the shared library).
#
# A static libpellam is an archive: every library it links must be named on
# the consumer's link line. pellam.pc therefore lists the private
# dependencies in Requires/Libs for a static build (so that the plain
# `pkg-config --libs pellam` links) and in Requires.private/Libs.private
# for a shared one.
include(CMakeParseArguments)

set(PELLAM_PUBLIC_LINK "")
set(PELLAM_PRIVATE_LINK "")
set(PELLAM_CONFIG_DEPENDENCIES "")
set(PELLAM_PC_REQUIRES "")
set(PELLAM_PC_REQUIRES_PRIVATE "")
set(PELLAM_PC_LIBS "")
set(PELLAM_PC_LIBS_PRIVATE "")
set(PELLAM_DEB_DEPENDS "")

macro(pellam_append_words var)
  if(${var})
    string(APPEND ${var} " ${ARGN}")
  else()
    string(APPEND ${var} "${ARGN}")
  endif()
endmacro()

function(pellam_dependency name)
  cmake_parse_arguments(PARSE_ARGV 1 dep "PUBLIC" "PACKAGE;TARGET;PC_MODULE;DEB" "PC_LIBS")
  if(dep_PACKAGE)
    find_package(${dep_PACKAGE} REQUIRED)
    set(target ${dep_TARGET})
    set(find "find_dependency(${dep_PACKAGE})")
  elseif(dep_PC_MODULE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${dep_PC_MODULE})
    set(target PkgConfig::${name})
    set(find "find_package(PkgConfig REQUIRED)\n  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${dep_PC_MODULE})")
  else()
    message(FATAL_ERROR "pellam_dependency(${name}): give PACKAGE and TARGET, or PC_MODULE")
  endif()

  # Needed by consumers: always when public, for a static library always.
  if(dep_PUBLIC OR NOT BUILD_SHARED_LIBS)
    set(needed TRUE)
  else()
    set(needed FALSE)
  endif()
  if(dep_PUBLIC)
    list(APPEND PELLAM_PUBLIC_LINK ${target})
  else()
    list(APPEND PELLAM_PRIVATE_LINK ${target})
  endif()
  if(needed)
    string(APPEND PELLAM_CONFIG_DEPENDENCIES "  ${find}\n")
  endif()

  if(dep_PC_MODULE)
    if(needed)
      pellam_append_words(PELLAM_PC_REQUIRES ${dep_PC_MODULE})
    else()
      pellam_append_words(PELLAM_PC_REQUIRES_PRIVATE ${dep_PC_MODULE})
    endif()
  endif()
  if(dep_PC_LIBS)
    list(JOIN dep_PC_LIBS " " flags)
    if(needed)
      pellam_append_words(PELLAM_PC_LIBS ${flags})
    else()
      pellam_append_words(PELLAM_PC_LIBS_PRIVATE ${flags})
    endif()
  endif()
  if(dep_DEB)  # a -dev package also brings the shared library the tool runs with
    if(PELLAM_DEB_DEPENDS)
      string(APPEND PELLAM_DEB_DEPENDS ", ${dep_DEB}")
    else()
      set(PELLAM_DEB_DEPENDS "${dep_DEB}")
    endif()
  endif()

  foreach(var PELLAM_PUBLIC_LINK PELLAM_PRIVATE_LINK PELLAM_CONFIG_DEPENDENCIES PELLAM_PC_REQUIRES
              PELLAM_PC_REQUIRES_PRIVATE PELLAM_PC_LIBS PELLAM_PC_LIBS_PRIVATE PELLAM_DEB_DEPENDS)
    set(${var} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# One line per library.
pellam_dependency(Threads PUBLIC PACKAGE Threads TARGET Threads::Threads PC_LIBS -pthread)
pellam_dependency(zlib PACKAGE ZLIB TARGET ZLIB::ZLIB PC_MODULE zlib DEB zlib1g-dev)

# Intel ISA-L's inflate (optional: zlib's inflate is the fallback).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(pellam_isal_probe QUIET libisal)
endif()
option(PELLAM_WITH_ISAL "Inflate with Intel ISA-L (package libisal-dev)" ${pellam_isal_probe_FOUND})
if(PELLAM_WITH_ISAL)
  pellam_dependency(isal PC_MODULE libisal DEB libisal-dev)
endif()

# The other compression formats: zstd, xz (liblzma), lz4 and bzip2 (no .pc).
# libdeflate: gzip members compressed and inflated whole (gzipMembers, gunzip with threads).
pellam_dependency(deflate PC_MODULE libdeflate DEB libdeflate-dev)
pellam_dependency(zstd PC_MODULE libzstd DEB libzstd-dev)
pellam_dependency(lzma PC_MODULE liblzma DEB liblzma-dev)
pellam_dependency(lz4 PC_MODULE liblz4 DEB liblz4-dev)
pellam_dependency(bz2 PACKAGE BZip2 TARGET BZip2::BZip2 PC_LIBS -lbz2 DEB libbz2-dev)
# libdivsufsort: the suffix sort under the block-parallel bzip2 encoder.
pellam_dependency(divsufsort PC_MODULE libdivsufsort DEB libdivsufsort-dev)
