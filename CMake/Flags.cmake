# Compiler settings, as targets to link: GuestFlags for code that goes into an image, HostFlags for
# the same code under test, ToolFlags for the programs of the build.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(ToolFlags INTERFACE)
add_library(GuestFlags INTERFACE)
add_library(HostFlags INTERFACE)

# Paths in assertions and debug information are relative, so that the output does not depend on
# where the tree lies.
add_compile_options(
  -Wall -Wextra -Werror -Wno-missing-designated-field-initializers
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/= -fmacro-prefix-map=../=
  -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)

target_compile_options(ToolFlags INTERFACE -O1)

# The step limit leaves room for building the largest string package at compile time.
set(FirmwareSemantics -fconstexpr-steps=16000000 -fno-delete-null-pointer-checks
  -fno-strict-aliasing)

target_compile_options(GuestFlags INTERFACE
  ${FirmwareSemantics} -Os -g -march=x86-64 -ffreestanding -fbuiltin -fpie -fvisibility=hidden
  -mno-red-zone -fno-stack-protector -fno-asynchronous-unwind-tables -fcf-protection=none
  -ffunction-sections -fdata-sections
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>"
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-c++-static-destructors;-Wglobal-constructors>")

# Exceptions stay on for the host, where a failed assertion unwinds to its test.
set(Sanitizers -fsanitize=address,undefined -fno-sanitize=vptr,function -fno-sanitize-recover=all)
target_compile_options(HostFlags INTERFACE
  ${FirmwareSemantics} ${Sanitizers} -O0 -gline-tables-only -ffunction-sections
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-c++-static-destructors>")
target_link_options(HostFlags INTERFACE ${Sanitizers} -Wl,--gc-sections)
# Host code records the edges it takes, for the fuzz targets (Tests/Fuzz) that link it.
target_compile_options(HostFlags INTERFACE -fsanitize=fuzzer-no-link)
