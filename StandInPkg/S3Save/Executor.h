// The labels of Executor.S.
#pragma once

#include <Base/Types.h>

extern "C" {
// The executor's code; its entry is the first byte.
extern const UINT8 gS3ExecutorTemplate[];
extern const UINT8 gS3ExecutorTemplateEnd[];
// The routine that enters a real-mode waking vector, which the executor names to the wake path.
extern const UINT8 gS3TransferRoutine[];
extern const UINT8 gS3TransferGdt[];
// The 16-bit code segment of the routine's GDT, whose base must be the routine's address.
extern const UINT8 gS3PatchCode16Descriptor[];
// The base in the image of the GDT register, which must be the GDT's address.
extern const UINT8 gS3PatchGdtBase[];
}
