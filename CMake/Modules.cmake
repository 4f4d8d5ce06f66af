# The functions in which a module's CMakeLists.txt is written.
#
# Code is compiled twice: for the guest as <Name>, and for host tests as <Name>.host. DEPENDS always
# takes the plain name.

enable_testing()
find_package(GTest REQUIRED)

# Foundation.<phase> gathers the libraries that every image of a phase may call without naming them.
# They are archives, so an image carries only what it uses. HEAP is the phase of host tests that run
# on no firmware core: pool and pages come from the host's heap.
set(CorvatPhases SEC PEI DXE MM HEAP)
foreach(Phase IN LISTS CorvatPhases)
  add_library(Foundation.${Phase} INTERFACE)
  add_library(Foundation.${Phase}.host INTERFACE)
endforeach()

# Includes point one way: VexPkg sees only itself, and the system sees nothing of the stand-ins.
function(corvat_include_packages Target)
  file(RELATIVE_PATH Folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(Packages VexPkg)
  if(NOT Folder MATCHES "^VexPkg/")
    list(APPEND Packages VexModulePkg UefiCpuPkg QuabPkg SecurityPkg CryptoPkg NetworkPkg ShellPkg)
  endif()
  if(Folder MATCHES "^(StandInPkg|Tests|Tools)(/|$)" OR Target MATCHES "Test$")
    list(APPEND Packages StandInPkg)
  endif()
  list(TRANSFORM Packages REPLACE "(.+)" "${PROJECT_SOURCE_DIR}/\\1/Include")
  target_include_directories(${Target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${Packages})
endfunction()

function(corvat_archive Target Flags Sources Depends)
  if(NOT Sources)
    add_library(${Target} INTERFACE)
    target_link_libraries(${Target} INTERFACE ${Depends})
    return()
  endif()
  add_library(${Target} STATIC EXCLUDE_FROM_ALL ${Sources})
  target_link_libraries(${Target} PRIVATE ${Flags} PUBLIC ${Depends})
  corvat_include_packages(${Target})
endfunction()

# corvat_library(<Name> [SOURCES <file>...] [GUEST_SOURCES <file>...] [HOST_SOURCES <file>...]
#                [DEPENDS <library>...] [PHASES ALL | <phase>...])
#
# GUEST_SOURCES and HOST_SOURCES are the two sides of a seam. PHASES makes the library part of the
# foundation of those phases.
function(corvat_library Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "" "SOURCES;GUEST_SOURCES;HOST_SOURCES;DEPENDS;PHASES")
  list(APPEND Arg_GUEST_SOURCES ${Arg_SOURCES})
  list(APPEND Arg_HOST_SOURCES ${Arg_SOURCES})
  list(TRANSFORM Arg_DEPENDS APPEND .host OUTPUT_VARIABLE HostDepends)
  corvat_archive(${Name} GuestFlags "${Arg_GUEST_SOURCES}" "${Arg_DEPENDS}")
  corvat_archive(${Name}.host HostFlags "${Arg_HOST_SOURCES}" "${HostDepends}")

  if(Arg_PHASES STREQUAL ALL)
    set(Arg_PHASES ${CorvatPhases})
  endif()
  foreach(Phase IN LISTS Arg_PHASES)
    target_link_libraries(Foundation.${Phase} INTERFACE ${Name})
    target_link_libraries(Foundation.${Phase}.host INTERFACE ${Name}.host)
  endforeach()
endfunction()

# corvat_test_library(<Name> SOURCES <file>... [DEPENDS <library>...])
#
# Fakes and fixtures that several host tests share.
function(corvat_test_library Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "" "SOURCES;DEPENDS")
  list(TRANSFORM Arg_DEPENDS APPEND .host)
  corvat_archive(${Name}.host HostFlags "${Arg_SOURCES}" "${Arg_DEPENDS}")
  target_include_directories(${Name}.host PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
endfunction()

# corvat_host_test(<Name>Test [PHASE <phase>] SOURCES <file>... [DEPENDS <library>...])
#
# A GoogleTest program. Each test runs in a process of its own, so firmware globals start fresh.
function(corvat_host_test Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" PHASE "SOURCES;DEPENDS")
  if(NOT Arg_PHASE)
    set(Arg_PHASE HEAP)
  endif()
  list(TRANSFORM Arg_DEPENDS APPEND .host)
  add_executable(${Name} EXCLUDE_FROM_ALL ${Arg_SOURCES})
  corvat_include_packages(${Name})
  target_include_directories(${Name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${Name} PRIVATE
    HostFlags ${Arg_DEPENDS} Foundation.${Arg_PHASE}.host HostTestMain.host GTest::gmock)
  set_target_properties(${Name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/host-tests)
  add_test(NAME ${Name} COMMAND ${Name})
  add_dependencies(host-tests ${Name})
endfunction()

add_custom_target(host-tests)

# corvat_tool(<Name> SOURCES <file>... [DEPENDS <target>...])
#
# A program that runs during the build. It shares the firmware's headers, but none of its libraries.
function(corvat_tool Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "" "SOURCES;DEPENDS")
  add_executable(${Name} EXCLUDE_FROM_ALL ${Arg_SOURCES})
  corvat_include_packages(${Name})
  target_include_directories(${Name} PRIVATE ${PROJECT_SOURCE_DIR}/Tools)
  target_link_libraries(${Name} PRIVATE ToolFlags ${Arg_DEPENDS})
  set_target_properties(${Name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
endfunction()
