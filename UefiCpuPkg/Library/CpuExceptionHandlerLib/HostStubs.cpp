// Stand-ins for the stubs of ExceptionEntry.S in host tests: the same shape, with entries at 0.
#include "ExceptionHandlerData.h"

// PUSH imm8, PUSH RAX, MOVABS RAX, imm64, JMP RAX.
#define STUB(Vector) 0x6A, Vector, 0x50, 0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0

extern "C" const UINT8 ExceptionStubsPei[kExceptionVectorCount * kExceptionStubSize] = {
    STUB(0),  STUB(1),  STUB(2),  STUB(3),  STUB(4),  STUB(5),  STUB(6),  STUB(7),
    STUB(8),  STUB(9),  STUB(10), STUB(11), STUB(12), STUB(13), STUB(14), STUB(15),
    STUB(16), STUB(17), STUB(18), STUB(19), STUB(20), STUB(21), STUB(22), STUB(23),
    STUB(24), STUB(25), STUB(26), STUB(27), STUB(28), STUB(29), STUB(30), STUB(31),
};
extern "C" const UINT8 HookAfterTemplatePei[kExceptionStubSize] = {STUB(0)};
extern "C" const UINT8 ExceptionStubsMm[kExceptionVectorCount * kExceptionStubSize] = {
    STUB(0),  STUB(1),  STUB(2),  STUB(3),  STUB(4),  STUB(5),  STUB(6),  STUB(7),
    STUB(8),  STUB(9),  STUB(10), STUB(11), STUB(12), STUB(13), STUB(14), STUB(15),
    STUB(16), STUB(17), STUB(18), STUB(19), STUB(20), STUB(21), STUB(22), STUB(23),
    STUB(24), STUB(25), STUB(26), STUB(27), STUB(28), STUB(29), STUB(30), STUB(31),
};
extern "C" const UINT8 HookAfterTemplateMm[kExceptionStubSize] = {STUB(0)};
