# libcrypto, built from Debian's OpenSSL source (which ./corvat unpacks into build/sources before
# CMake runs) with only what the crypto wrapper needs, twice: with the firmware's flags for images,
# and with the host tests' flags for the host tests and fuzz targets. Each build runs once; its
# stamp files keep a later build from doing it again until its options or the source version
# change.
#
# OpenSslCrypto and OpenSslCrypto.host are the two archives with their headers.
include(ExternalProject)

set(OpenSslSource ${PROJECT_BINARY_DIR}/sources/openssl)
if(NOT EXISTS ${OpenSslSource}/Configure)
  message(FATAL_ERROR "${OpenSslSource} holds no OpenSSL source: ./corvat build fetches it")
endif()

# The platform has no processes, files, sockets, threads, loadable modules or error texts, and the
# MM entry saves only the SSE state, so no assembler paths either; the seed comes from getentropy
# alone, which the SysCall layer fills with timer noise. The start-up registers no algorithm names
# (PKCS#7 verification registers the digests that it takes). The default provider's tables refer
# to every algorithm built in, so whatever is not left out here lands in every image: only X.509
# and PKCS#7 with RSA, MD5, SHA-1 and SHA-2 (which cannot be left out), AES and the NIST generator
# over it stay, with ASN.1, BN and EVP under them.
set(OpenSslPlatformOptions
  no-asm no-shared no-threads no-dso no-engine no-err no-stdio no-sock no-async no-module no-legacy
  no-autoload-config no-autoalginit no-atexit no-posix-io no-secure-memory no-ui-console
  no-filenames no-rdrand no-pic no-tests --with-rand-seed=getrandom)
set(OpenSslAlgorithmOptions
  no-aria no-bf no-blake2 no-camellia no-cast no-chacha no-cmac no-cmp no-cms no-comp no-ct no-des
  no-dh no-dsa no-ec no-ec2m no-gost no-idea no-md4 no-mdc2 no-ocb no-ocsp no-poly1305 no-rc2
  no-rc4 no-rc5 no-rfc3779 no-rmd160 no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4
  no-srp no-ts no-whirlpool
  no-ssl no-tls no-dtls no-dgram no-ktls no-psk no-srtp no-nextprotoneg no-multiblock)
set(OpenSslOptions ${OpenSslPlatformOptions} ${OpenSslAlgorithmOptions})

# The C side of GuestFlags and HostFlags (CMake/Flags.cmake). The firmware's build has no stack
# protector and no red zone, so the library needs neither a thread block nor a stack guard.
set(OpenSslFirmwareFlags -Os -march=x86-64 -fPIE -mno-red-zone -fno-stack-protector
  -fcf-protection=none -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
set(OpenSslHostFlags -O0 -gline-tables-only -fsanitize=address,undefined
  -fno-sanitize=vptr,function -fno-sanitize-recover=all -fsanitize=fuzzer-no-link
  -ffunction-sections -fdata-sections)

function(corvat_openssl Target Folder)
  set(Binary ${PROJECT_BINARY_DIR}/openssl/${Folder})
  string(JOIN " " Flags ${ARGN})
  ExternalProject_Add(${Target}Build
    SOURCE_DIR ${OpenSslSource}
    BINARY_DIR ${Binary}
    STAMP_DIR ${PROJECT_BINARY_DIR}/openssl/${Folder}-stamp
    TMP_DIR ${PROJECT_BINARY_DIR}/openssl/${Folder}-stamp
    DOWNLOAD_COMMAND "" UPDATE_COMMAND "" PATCH_COMMAND "" INSTALL_COMMAND ""
    # The library's make knows nothing of what a new configuration changes in its objects, so a
    # configuration that changes starts again from a clean tree.
    CONFIGURE_COMMAND sh -c "test ! -f Makefile || make clean"
      COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
      perl ${OpenSslSource}/Configure linux-x86_64 ${OpenSslOptions} "CFLAGS=${Flags}"
    BUILD_COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Build.sh
    BUILD_BYPRODUCTS ${Binary}/libcrypto.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON
    # One at a time: each runs its own jobs beside the build's.
    USES_TERMINAL_CONFIGURE ON USES_TERMINAL_BUILD ON
    EXCLUDE_FROM_ALL ON)

  # A new source version configures again.
  ExternalProject_Add_StepDependencies(${Target}Build configure ${OpenSslSource}.version)

  # The headers that the build generates come first; the folder must exist before it does.
  file(MAKE_DIRECTORY ${Binary}/include)
  add_library(${Target} STATIC IMPORTED GLOBAL)
  set_target_properties(${Target} PROPERTIES IMPORTED_LOCATION ${Binary}/libcrypto.a)
  target_include_directories(${Target} SYSTEM INTERFACE ${Binary}/include ${OpenSslSource}/include)
  add_dependencies(${Target} ${Target}Build)
endfunction()

corvat_openssl(OpenSslCrypto firmware ${OpenSslFirmwareFlags})
corvat_openssl(OpenSslCrypto.host host ${OpenSslHostFlags})
