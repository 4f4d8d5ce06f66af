# The guest and the host are both x86-64 ELF, so one compiler serves both; Flags.cmake has what
# differs between them.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_ASM_COMPILER clang-19)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld-19)
