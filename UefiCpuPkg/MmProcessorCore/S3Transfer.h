// The last steps of the S3 path, which leave the code that called them for good.
#pragma once

#include <Guid/AcpiS3Context.h>

// To ReturnEntryPoint(ReturnContext1, ReturnContext2) on ReturnStackPointer, in long mode.
[[noreturn]] void ReturnToPeiOnItsStack(const SMM_S3_RESUME_STATE& State);

// The same, after leaving long mode through the 32-bit code segment ReturnCs.
[[noreturn]] void ReturnToPeiOutOfLongMode(const SMM_S3_RESUME_STATE& State);

// Leaves long mode through the 32-bit code segment Cs into the halt loop at HaltLoop, which counts
// the processor out of Counter, on Stack.
[[noreturn]] void EnterHaltLoop(UINT16 Cs, UINT64 HaltLoop, volatile UINT32* Counter, UINT64 Stack);
