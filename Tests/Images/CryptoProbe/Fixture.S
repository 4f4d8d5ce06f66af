// The probe's fixtures, made at build time by the crypto wrapper's MakeFixtures.sh: a root, a
// signature that chains to it over a short content, and a SignedData nested 40 deep.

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
fixture gCryptoProbeNested, "nested.p7"
