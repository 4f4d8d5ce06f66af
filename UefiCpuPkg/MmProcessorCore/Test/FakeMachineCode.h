// The host's side of the S3 path's machine code: the code that the path copies is blank, and the
// jumps out of it call these hooks, then throw LeftForGood, since the guest would not come back.
#pragma once

#include <functional>

#include <Guid/AcpiS3Context.h>

struct LeftForGood {};

extern std::function<void(const SMM_S3_RESUME_STATE& State, bool OutOfLongMode)> gOnReturnToPei;
extern std::function<void(UINT16 Cs, UINT64 HaltLoop, volatile UINT32* Counter)> gOnHaltLoop;
