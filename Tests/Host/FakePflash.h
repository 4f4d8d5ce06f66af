// The variable unit of QEMU's pflash, as measured: a program only clears bits, a program or an
// erase leaves the device reading its status (0x80) everywhere until the read-array command, and
// the power can be cut after any program or erase, which then throws PowerCut.
//
// The cells lie at the flash address, for AtPhysical; accesses go through the hardware seam.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <Base/Types.h>

struct PowerCut {};

class FakePflash {
 public:
  static constexpr UINT64 kBase = 0xFFE00000;
  static constexpr UINT64 kSize = 0x20000;
  static constexpr UINT64 kBlockSize = 0x1000;
  static constexpr UINT8 kStatusReady = 0x80;

  FakePflash();

  // What the cells hold, whatever the device shows.
  std::span<UINT8> Cells() { return mCells; }
  std::span<UINT8> Block(UINTN Lba) { return Cells().subspan(Lba * kBlockSize, kBlockSize); }

  // The power fails right after the given number of further programs and erases.
  void CutPowerAfter(UINTN Operations) { mBudget = Operations; }
  // Power comes back: the device reads its array, and nothing is armed.
  void PowerOn();

  UINTN Programs() const { return mPrograms; }
  UINTN Erases() const { return mErases; }
  UINTN Operations() const { return mPrograms + mErases; }
  bool ShowsArray() const { return mMode == Mode::Array; }

 private:
  enum class Mode { Array, Status };
  enum class Pending { None, Program, EraseConfirm };

  void Write(UINT64 Address, UINT8 Value);
  void Show(Mode Which);
  void Operated();

  std::vector<UINT8> mCells = std::vector<UINT8>(kSize, 0xFF);
  std::span<UINT8> mShown;
  Mode mMode = Mode::Array;
  Pending mPending = Pending::None;
  UINT8 mStatus = 0;
  std::optional<UINTN> mBudget;
  UINTN mPrograms = 0;
  UINTN mErases = 0;
};
