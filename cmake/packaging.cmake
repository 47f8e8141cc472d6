# Installation components, the CMake package and the Debian packages.
#
# Components:            Debian package:
#   runtime               libmerohubclient7     libmerohubclient.so.7 (and its SONAME link)
#   development           libmerohubclient-dev  header, libmerohubclient.so, merohubclient.pc, CMake package
#   tools                 merohubclient-tools   merohubctl, hubsim, bash completion
#   platform              libmerohost1          the stand-in box platform libmerohost.so.1 and its box programs
# (platform-dev, the link libmerohost.so, is installed by "cmake --install"
# but packaged nowhere: nothing outside this project links the stand-in.)
include(CMakePackageConfigHelpers)

set(MEROHUB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/MeroHubClient)

# ---- CMake package: find_package(MeroHubClient 7) -> MeroHubClient::merohubclient
# The stand-in platform is exported with it: the library links it privately,
# so a program linking the library needs to know where it lies.
install(EXPORT MeroHubClientTargets NAMESPACE MeroHubClient:: DESTINATION ${MEROHUB_CMAKE_DIR}
        COMPONENT development)
export(EXPORT MeroHubClientTargets NAMESPACE MeroHubClient:: FILE ${CMAKE_BINARY_DIR}/MeroHubClientTargets.cmake)
configure_package_config_file(cmake/MeroHubClientConfig.cmake.in ${CMAKE_BINARY_DIR}/MeroHubClientConfig.cmake
                              INSTALL_DESTINATION ${MEROHUB_CMAKE_DIR} NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MeroHubClientConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MeroHubClientConfig.cmake ${CMAKE_BINARY_DIR}/MeroHubClientConfigVersion.cmake
        DESTINATION ${MEROHUB_CMAKE_DIR} COMPONENT development)

# ---- tools: the simulator beside merohubctl, and merohubctl's completion
if(TARGET hubsim)
  install(TARGETS hubsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(FILES tools/merohubctl/merohubctl.bash-completion RENAME merohubctl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)

# ---- platform: the box programs of the stand-in.  A box has them in
# /usr/mero/bin; scripts/in-box --box-programs links them there.
file(GLOB MEROHUB_BOX_PROGRAMS CONFIGURE_DEPENDS platform/programs/*.cpp)
foreach(src ${MEROHUB_BOX_PROGRAMS})
  get_filename_component(name ${src} NAME_WE)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/merohost COMPONENT platform)
endforeach()

# ---- What every Debian package carries in its doc folder: the changelog,
# compressed as Debian keeps it, and the copyright file; and the lintian
# overrides of the package (packaging/lintian/<package>, each with its reason).
set(MEROHUB_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MEROHUB_CHANGELOG})
execute_process(COMMAND gzip -9nc ${MEROHUB_CHANGELOG}
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.Debian.gz RESULT_VARIABLE MEROHUB_GZIP_RESULT)
if(NOT MEROHUB_GZIP_RESULT EQUAL 0)
  message(FATAL_ERROR "cannot compress ${MEROHUB_CHANGELOG}")
endif()

set(MEROHUB_DEB_NAME_runtime libmerohubclient7)
set(MEROHUB_DEB_NAME_development libmerohubclient-dev)
set(MEROHUB_DEB_NAME_tools merohubclient-tools)
set(MEROHUB_DEB_NAME_platform libmerohost1)
foreach(component runtime development tools platform)
  set(package ${MEROHUB_DEB_NAME_${component}})
  install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

# ---- The manual pages of the tools, compressed as Debian keeps them.
foreach(page merohubctl.1 hubsim.1)
  set(source ${CMAKE_SOURCE_DIR}/packaging/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${CMAKE_BINARY_DIR}/man/${page}.gz
                  RESULT_VARIABLE MEROHUB_GZIP_RESULT)
  if(NOT MEROHUB_GZIP_RESULT EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

# ---- CPack: one Debian package per component (scripts/package)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libmerohubclient)
set(CPACK_PACKAGE_VENDOR "Mero")
set(CPACK_PACKAGE_CONTACT "HUB client developers <hub-client@mero.invalid>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one synopsis in
# front of every package's description; each package has its own below.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The binaries are stripped, their debug symbols go into a <package>-dbgsym
# package (usr/lib/debug/.build-id/), as Debian's own packages do it.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools platform)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on other Debian packages come from dpkg-shlibdeps; those
# between these packages from the component dependencies below.  The
# libraries of this project are found in the build folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
foreach(component runtime development tools platform)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${MEROHUB_DEB_NAME_${component}})
endforeach()
# The shared-library packages refresh the dynamic linker's cache through the
# ldconfig trigger.  (CPack adds postinst and postrm scripts that call
# ldconfig as well; packaging/lintian/ says why that is left.)
configure_file(packaging/ldconfig.triggers ${CMAKE_BINARY_DIR}/packaging/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libjsoncpp-dev, pkg-config")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "bash-completion")
# Each package's description: its own synopsis, then the long text.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "HUB client library of a network storage box
The library with which a box joins its HUB server, keeps its credential
and session, sends WebAPI requests to it and reports to it.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "development files of the HUB client library of a network storage box
The header, the pkg-config file and the CMake package
(MeroHubClient::merohubclient) for programs that link libmerohubclient.so.7.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tool and HUB server simulator for the HUB client library
merohubctl, the box's command-line tool for every operation of the library,
with bash completion, and hubsim, a HUB server simulator on loopback with a
dashboard in the browser.")
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "stand-in box platform for the HUB client library
The credential store, request class, key-value files, notifications and the
other box components the library calls, for machines that are not boxes.")
include(CPack)
cpack_add_component(platform DISPLAY_NAME "stand-in box platform")
cpack_add_component(runtime DISPLAY_NAME "library" DEPENDS platform)
cpack_add_component(development DISPLAY_NAME "development files" DEPENDS runtime)
cpack_add_component(tools DISPLAY_NAME "tools" DEPENDS runtime platform)
