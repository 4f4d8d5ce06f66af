#include "FakeMachineCode.h"

#include "S3Transfer.h"

std::function<void(const SMM_S3_RESUME_STATE&, bool)> gOnReturnToPei;
std::function<void(UINT16, UINT64, volatile UINT32*)> gOnHaltLoop;

// Blank code, for the copies of the S3 path.
asm(".data\n"
    ".globl gcApS3StartupCode\ngcApS3StartupCode: .space 0xFD\n"
    ".globl gcApS3HaltLoop\ngcApS3HaltLoop: .space 11\n"
    ".text\n");

void ReturnToPeiOnItsStack(const SMM_S3_RESUME_STATE& State) {
  if (gOnReturnToPei) gOnReturnToPei(State, false);
  throw LeftForGood{};
}

void ReturnToPeiOutOfLongMode(const SMM_S3_RESUME_STATE& State) {
  if (gOnReturnToPei) gOnReturnToPei(State, true);
  throw LeftForGood{};
}

void EnterHaltLoop(UINT16 Cs, UINT64 HaltLoop, volatile UINT32* Counter, UINT64) {
  if (gOnHaltLoop) gOnHaltLoop(Cs, HaltLoop, Counter);
  throw LeftForGood{};
}
