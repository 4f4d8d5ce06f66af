// The pflash commands that the firmware uses: 0x10 program, 0x20 0xD0 block erase, 0x50 clear
// status, 0x70 read status, 0xFF read array.
#include <cstring>
#include <utility>

#include <Host/FakeHardware.h>
#include <Host/FakePflash.h>

namespace {

constexpr UINT8 kProgram = 0x10;
constexpr UINT8 kEraseSetup = 0x20;
constexpr UINT8 kEraseConfirm = 0xD0;
constexpr UINT8 kClearStatus = 0x50;
constexpr UINT8 kReadStatus = 0x70;
constexpr UINT8 kReadArray = 0xFF;

}  // namespace

FakePflash::FakePflash() {
  mShown = {Machine().AddMemory(kBase, kSize), kSize};
  Show(Mode::Array);
  Machine().Mmio.push_back({.Base = kBase,
                            .Size = kSize,
                            .Read = {},
                            .Write = [this](UINT64 Address, UINTN Width, UINT64 Value) {
                              for (UINTN Index = 0; Index < Width; ++Index)
                                Write(Address + Index, static_cast<UINT8>(Value >> (8 * Index)));
                            }});
}

void FakePflash::PowerOn() {
  mBudget.reset();
  mPending = Pending::None;
  mStatus = 0;
  Show(Mode::Array);
}

void FakePflash::Show(Mode Which) {
  // Programs come in runs in status mode, and the status shown does not change within one.
  if (Which == Mode::Status && mMode == Mode::Status && mShown[0] == mStatus) return;
  mMode = Which;
  if (Which == Mode::Array) {
    std::memcpy(mShown.data(), mCells.data(), kSize);
  } else {
    std::memset(mShown.data(), mStatus, kSize);
  }
}

void FakePflash::Operated() {
  mStatus |= kStatusReady;
  Show(Mode::Status);
  if (mBudget && (*mBudget)-- == 0) throw PowerCut{};
}

void FakePflash::Write(UINT64 Address, UINT8 Value) {
  const UINT64 Offset = Address - kBase;
  const Pending Was = std::exchange(mPending, Pending::None);
  if (Was == Pending::Program) {
    mCells[Offset] &= Value;
    ++mPrograms;
    return Operated();
  }
  if (Was == Pending::EraseConfirm) {
    if (Value != kEraseConfirm) return Show(Mode::Array);
    const UINT64 Start = Offset - Offset % kBlockSize;
    std::memset(&mCells[Start], 0xFF, kBlockSize);
    ++mErases;
    return Operated();
  }
  switch (Value) {
    case kProgram:
      mPending = Pending::Program;
      break;
    case kEraseSetup:
      mPending = Pending::EraseConfirm;
      break;
    case kClearStatus:
      mStatus = 0;
      Show(Mode::Array);
      break;
    case kReadStatus:
      Show(Mode::Status);
      break;
    case kReadArray:
    default:
      Show(Mode::Array);
      break;
  }
}
