# The ABI guard's own test (tests/abi/abi_guard_test.sh): the fixture library
# in variants that each make one change, and the library's own objects with
# one function more in a minor version node.

# <variant>/libabifixture.so.1: the record, the table and the functions of
# tests/abi/abi_fixture.cpp, each variant with one change.
set(ABI_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/abi-fixtures)
set(ABI_FIXTURE_VARIANTS base extra_member without_next with_added)
set(ABI_FIXTURE_DEFINE_extra_member ABI_FIXTURE_EXTRA_MEMBER)
set(ABI_FIXTURE_DEFINE_without_next ABI_FIXTURE_WITHOUT_NEXT)
set(ABI_FIXTURE_DEFINE_with_added ABI_FIXTURE_WITH_ADDED)
set(ABI_FIXTURE_TARGETS)
foreach(variant ${ABI_FIXTURE_VARIANTS})
  add_library(abi_fixture_${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/abi/abi_fixture.cpp)
  set_target_properties(abi_fixture_${variant} PROPERTIES OUTPUT_NAME abifixture SOVERSION 1
                        LIBRARY_OUTPUT_DIRECTORY ${ABI_FIXTURE_DIR}/${variant}
                        LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/abi/abi_fixture.map)
  # abidw reads the types from the debug information, whatever the build type.
  target_compile_options(abi_fixture_${variant} PRIVATE -g -fvisibility=hidden)
  if(ABI_FIXTURE_DEFINE_${variant})
    target_compile_definitions(abi_fixture_${variant} PRIVATE ${ABI_FIXTURE_DEFINE_${variant}})
  endif()
  target_link_options(abi_fixture_${variant} PRIVATE
                      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/abi/abi_fixture.map)
  list(APPEND ABI_FIXTURE_TARGETS abi_fixture_${variant})
endforeach()

# libmerohubclient.so.7 with MEROHUBClientMinorVersionProbe in the node
# MEROHUBCLIENT_7.1, which builds on MEROHUBCLIENT_7: the library's version
# script with that node added, as a minor release adds it.
set(ABI_PROBE_DIR ${CMAKE_CURRENT_BINARY_DIR}/abi-probe)
set(ABI_PROBE_MAP ${ABI_PROBE_DIR}/merohubclient-7.1.map)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/merohubclient.map)
file(READ ${CMAKE_SOURCE_DIR}/cmake/merohubclient.map ABI_PROBE_MAP_TEXT)
string(APPEND ABI_PROBE_MAP_TEXT "
MEROHUBCLIENT_7.1 {
  global:
    extern \"C++\" {
      \"MEROHUBClientMinorVersionProbe(int)\";
    };
} MEROHUBCLIENT_7;
")
file(WRITE ${ABI_PROBE_MAP} "${ABI_PROBE_MAP_TEXT}")
add_library(abi_minor_probe SHARED $<TARGET_OBJECTS:merohubclient_objects> ${CMAKE_CURRENT_SOURCE_DIR}/abi/minor_export.cpp)
target_include_directories(abi_minor_probe PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(abi_minor_probe PRIVATE MEROHUB_BUILDING_LIBRARY)
target_compile_options(abi_minor_probe PRIVATE -g -fvisibility=hidden)
target_link_libraries(abi_minor_probe PRIVATE merobase merohost PkgConfig::JSONCPP)
set_target_properties(abi_minor_probe PROPERTIES OUTPUT_NAME merohubclient VERSION 7.1.0 SOVERSION 7
                      LIBRARY_OUTPUT_DIRECTORY ${ABI_PROBE_DIR} LINK_DEPENDS ${ABI_PROBE_MAP})
target_link_options(abi_minor_probe PRIVATE -Wl,--version-script=${ABI_PROBE_MAP} -Wl,--no-undefined)

add_test(NAME abi_guard
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/abi/abi_guard_test.sh ${ABI_FIXTURE_DIR}
                 ${ABI_PROBE_DIR}/libmerohubclient.so.7 ${ABI_PROBE_MAP}
                 ${CMAKE_SOURCE_DIR}/abi/libmerohubclient.so.7.abi
                 $<TARGET_OBJECTS:merohubclient_objects> $<TARGET_OBJECTS:abi_minor_probe>
         COMMAND_EXPAND_LISTS)
set_tests_properties(abi_guard PROPERTIES LABELS abi)
