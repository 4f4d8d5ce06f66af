# From libraries to PE32+ images, and from images to flash files.

set(CorvatBuilds smm plain)
set(CorvatImages ${PROJECT_BINARY_DIR}/images)
set(CorvatLinkOptions -nostdlib LINKER:--gc-sections,--build-id=none,-z,norelro)

add_custom_target(firmware ALL)
add_custom_target(test-images)

# corvat_flash_file(<Image> [GUID <guid>] [APRIORI] [DEPEX <guid>...] [BUILDS ALL | <build>...])
#
# How an image lies in a volume; it comes before the image's corvat_image. The image runs once all
# the PPIs or protocols of DEPEX are there or, with APRIORI, before those that are without it.
# Without a GUID, one is derived from the image's name.
function(corvat_flash_file Image)
  cmake_parse_arguments(PARSE_ARGV 1 Arg APRIORI GUID "DEPEX;BUILDS")
  foreach(Key GUID APRIORI DEPEX)
    set_property(GLOBAL PROPERTY ${Image}.${Key} ${Arg_${Key}})
  endforeach()
  if(Arg_BUILDS STREQUAL ALL)
    set(Arg_BUILDS ${CorvatBuilds})
  endif()
  foreach(Build IN LISTS Arg_BUILDS)
    set_property(GLOBAL APPEND PROPERTY Build.${Build} ${Image})
  endforeach()
endfunction()

# Writes what the packer reads about an image, and the source from which the image knows itself.
function(corvat_describe_image Image Name Kind RawSections)
  foreach(Key GUID APRIORI DEPEX)
    get_property(${Key} GLOBAL PROPERTY ${Image}.${Key})
  endforeach()
  if(NOT GUID)
    string(UUID GUID NAMESPACE 0B1D6F52-7C43-4E0A-9B55-3A7E2C90D418 NAME ${Name} TYPE SHA1 UPPER)
  endif()
  list(TRANSFORM DEPEX PREPEND "depex ")
  list(TRANSFORM RawSections PREPEND "raw ")
  string(JOIN "\n" Description "name ${Name}" "guid ${GUID}" "kind ${Kind}"
    "image ${CorvatImages}/${Image}.efi" "apriori $<BOOL:${APRIORI}>" ${DEPEX} ${RawSections})
  file(GENERATE OUTPUT ${CorvatImages}/${Image}.txt CONTENT "${Description}\n")
  configure_file(${PROJECT_SOURCE_DIR}/CMake/ImageIdentity.cpp.in ${Image}Identity.cpp @ONLY)
endfunction()

# corvat_image(<Image> KIND <kind> [NAME <name>] [RAW_SECTIONS <file>...]
#              <arguments of corvat_library>)
#
# <kind> is PEI_CORE, PEIM, DXE_CORE, DXE_DRIVER, RUNTIME_DRIVER, MM_CORE, MM_DRIVER or APPLICATION.
# The target <Image>.efi builds images/<Image>.efi, and <Image>.elf beside it for a debugger. The
# image starts at ModuleEntryPoint. Its code is also the library <Image>, for host tests.
#
# The variants of an image for different builds are separate images with one NAME.
function(corvat_image Image)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "KIND;NAME"
    "RAW_SECTIONS;SOURCES;GUEST_SOURCES;HOST_SOURCES;DEPENDS")
  corvat_library(${Image} SOURCES ${Arg_SOURCES} GUEST_SOURCES ${Arg_GUEST_SOURCES}
    HOST_SOURCES ${Arg_HOST_SOURCES} DEPENDS ${Arg_DEPENDS})
  if(NOT Arg_NAME)
    set(Arg_NAME ${Image})
  endif()
  if(Arg_KIND MATCHES "^(PEI_CORE|PEIM)$")
    set(Phase PEI)
  elseif(Arg_KIND MATCHES "^(MM_CORE|MM_DRIVER)$")
    set(Phase MM)
  elseif(Arg_KIND MATCHES "^(DXE_CORE|DXE_DRIVER|RUNTIME_DRIVER|APPLICATION)$")
    set(Phase DXE)
  else()
    message(FATAL_ERROR "${Image}: '${Arg_KIND}' is no kind of image")
  endif()
  corvat_describe_image(${Image} ${Arg_NAME} ${Arg_KIND} "${Arg_RAW_SECTIONS}")

  set(Script ${PROJECT_SOURCE_DIR}/CMake/Image.ld)
  add_executable(${Image}.elf EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${Image}Identity.cpp)
  corvat_include_packages(${Image}.elf)
  # The first archive to define a symbol wins, so an image can replace a part of the foundation.
  target_link_libraries(${Image}.elf PRIVATE GuestFlags ${Image} ${Arg_DEPENDS} Foundation.${Phase})
  target_link_options(${Image}.elf PRIVATE ${CorvatLinkOptions} -static-pie
    LINKER:-T,${Script},-e,ModuleEntryPoint,-z,notext,--fatal-warnings)
  set_target_properties(${Image}.elf PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CorvatImages} LINK_DEPENDS ${Script})

  set(Output ${CorvatImages}/${Image}.efi)
  add_custom_command(OUTPUT ${Output}
    COMMAND ElfToPe ${Arg_KIND} ${Arg_NAME} $<TARGET_FILE:${Image}.elf> ${Output}
    COMMAND ${CMAKE_COMMAND} -E touch ${Output}
    DEPENDS ElfToPe ${Image}.elf ${Arg_RAW_SECTIONS})
  add_custom_target(${Image}.efi DEPENDS ${Output})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/Tests/")
    add_dependencies(test-images ${Image}.efi)
  endif()
endfunction()

# The target flash-<Name> packs the images, in order, into firmware/<Name>/.
function(corvat_flash Name)
  set(Directory ${PROJECT_BINARY_DIR}/firmware/${Name})
  list(TRANSFORM ARGN APPEND .efi OUTPUT_VARIABLE Targets)
  list(TRANSFORM Targets PREPEND ${CorvatImages}/ OUTPUT_VARIABLE Images)
  list(TRANSFORM ARGN REPLACE "(.+)" "${CorvatImages}/\\1.txt" OUTPUT_VARIABLE Descriptions)
  add_custom_command(OUTPUT ${Directory}/code.bin ${Directory}/vars.bin
    COMMAND FlashPacker ${Directory} ${CorvatImages}/Sec.bin ${Descriptions}
    DEPENDS FlashPacker ${CorvatImages}/Sec.bin ${Images} ${Descriptions})
  add_custom_target(flash-${Name} DEPENDS ${Directory}/code.bin)
  add_dependencies(flash-${Name} Sec.bin HeaderGuids ${Targets})
endfunction()

# corvat_test_flash(<Name> [BASE <build>] [WITHOUT <Image>...] IMAGES <Image>...)
#
# A flash for system tests: the images of a build, less some, followed by others.
function(corvat_test_flash Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" BASE "WITHOUT;IMAGES")
  get_property(Images GLOBAL PROPERTY Build.${Arg_BASE})
  list(REMOVE_ITEM Images ${Arg_WITHOUT})
  corvat_flash(${Name} ${Images} ${Arg_IMAGES})
  add_dependencies(test-images flash-${Name})
endfunction()

# corvat_settings_variant(<Name> TABLE <source> RENAMED <symbol>)
#
# The configuration database of a test flash: the platform's table of settings, compiled under the
# name RENAMED so that TABLE can add to it, goes into the images ConfigDb<Name>Pei and
# ConfigDb<Name>Dxe, which stand in for ConfigDbPei and ConfigDbDxe under their file GUIDs.
function(corvat_settings_variant Name)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "" "TABLE;RENAMED" "")
  set(Tool ${PROJECT_SOURCE_DIR}/Tools/SettingsTool)
  set(PlatformTable ${PROJECT_SOURCE_DIR}/QuabPkg/Settings/SettingsTable.cpp)
  set_source_files_properties(${PlatformTable} PROPERTIES
    COMPILE_DEFINITIONS PlatformSettings=${Arg_RENAMED})
  corvat_tool(${Name}SettingsTool
    SOURCES ${PlatformTable} ${Arg_TABLE} ${Tool}/DatabaseImage.cpp ${Tool}/Main.cpp)

  string(TOLOWER ${Name} Folder)
  set(Directory ${PROJECT_BINARY_DIR}/settings-${Folder})
  add_custom_command(OUTPUT ${Directory}/PeiDatabase.bin ${Directory}/DxeDatabase.bin
    COMMAND ${Name}SettingsTool ${Directory} DEPENDS ${Name}SettingsTool)
  add_custom_target(${Name}Databases
    DEPENDS ${Directory}/PeiDatabase.bin ${Directory}/DxeDatabase.bin)

  set(Sources ${PROJECT_SOURCE_DIR}/VexModulePkg/Universal/PCD)
  corvat_flash_file(ConfigDb${Name}Pei GUID 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 APRIORI)
  corvat_image(ConfigDb${Name}Pei KIND PEIM NAME ConfigDbPei
    SOURCES ${Sources}/Pei/DefaultStore.cpp ${Sources}/Pei/Pcd.cpp ${Sources}/Pei/Service.cpp
    RAW_SECTIONS ${Directory}/PeiDatabase.bin
    DEPENDS PcdDatabaseLib Settings)
  corvat_flash_file(ConfigDb${Name}Dxe GUID 80CF7257-87AB-47F9-A3FE-D50B76D89541 APRIORI)
  corvat_image(ConfigDb${Name}Dxe KIND DXE_DRIVER NAME ConfigDbDxe
    SOURCES ${Sources}/Dxe/Pcd.cpp ${Sources}/Dxe/Service.cpp ${Sources}/Dxe/Variables.cpp
    RAW_SECTIONS ${Directory}/DxeDatabase.bin
    DEPENDS PcdDatabaseLib Settings)
  foreach(Image ConfigDb${Name}Pei ConfigDb${Name}Dxe)
    add_dependencies(${Image}.efi ${Name}Databases)
  endforeach()
endfunction()

# corvat_header_guid(<Name> <guid> <header> <expression>)
#
# Sets <Name> to a GUID that the table names, which the header (under a package's Include folder,
# or from the root of the tree) defines as <expression>. Every flash waits for a check that each
# such GUID is what its header says, so that a GUID changed on one side breaks the build.
function(corvat_header_guid Name Guid Header Expression)
  set(${Name} ${Guid} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY HeaderGuids.Includes "#include <${Header}>")
  set_property(GLOBAL APPEND PROPERTY HeaderGuids.Checks
    "static_assert(${Expression} == \"${Guid}\"_guid, \"${Name}: ${Guid} is not ${Expression}\")\;")
endfunction()

function(corvat_check_header_guids)
  get_property(Includes GLOBAL PROPERTY HeaderGuids.Includes)
  get_property(Checks GLOBAL PROPERTY HeaderGuids.Checks)
  list(REMOVE_DUPLICATES Includes)
  string(JOIN "\n" Source "// Made by corvat_header_guid: the GUIDs of Firmware.cmake."
    "#include <Base/Guid.h>" ${Includes} ${Checks})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/HeaderGuids.cpp CONTENT "${Source}\n")
  add_library(HeaderGuids OBJECT ${PROJECT_BINARY_DIR}/HeaderGuids.cpp)
  corvat_include_packages(HeaderGuids)
  target_include_directories(HeaderGuids PRIVATE ${PROJECT_SOURCE_DIR}/StandInPkg/Include
    ${PROJECT_SOURCE_DIR})
  target_link_libraries(HeaderGuids PRIVATE GuestFlags)
endfunction()

function(corvat_firmware_builds)
  corvat_check_header_guids()
  foreach(Build IN LISTS CorvatBuilds)
    get_property(Images GLOBAL PROPERTY Build.${Build})
    corvat_flash(${Build} ${Images})
    add_dependencies(firmware flash-${Build})
  endforeach()
endfunction()
