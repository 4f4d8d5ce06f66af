// The probe's fixture, made by MakeFixture.sh at build time.

.macro fixture name, file
  .section .rodata.\name, "a"
  .globl \name
  .hidden \name
\name:
  .incbin "\file"
  .globl \name\()End
  .hidden \name\()End
\name\()End:
.endm

fixture gCryptoProbeRoot, "root.der"
fixture gCryptoProbeSigned, "signed.p7"
fixture gCryptoProbeContent, "content.bin"
