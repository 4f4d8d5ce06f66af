/*
 * Serves configuration reads and writes from the settings object at the head of a chain. Each
 * constructor puts its object in front and remembers the previous one, so overlapping objects must
 * be destroyed in reverse order of construction.
 */
#include "FakeSettings.h"

namespace {

FakeSettings* mCurrent = nullptr;

template <typename T>
T EFIAPI Get(UINTN Token) {
  // Indexing the map adds a missing token as 0. The cast cuts wider values: 0x1FF reads as 0xFF
  // through Get8.
  return static_cast<T>(mCurrent->Values[Token]);
}

template <typename T>
EFI_STATUS EFIAPI Set(UINTN Token, T Value) {
  mCurrent->Values[Token] = Value;
  mCurrent->Written.insert(Token);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI GetBool(UINTN Token) { return mCurrent->Values[Token] != 0; }

template <typename Services>
constexpr Services Filled() {
  Services Table{};
  Table.Get8 = Get<UINT8>;
  Table.Get16 = Get<UINT16>;
  Table.Get32 = Get<UINT32>;
  Table.Get64 = Get<UINT64>;
  Table.GetBool = GetBool;
  Table.Set8 = Set<UINT8>;
  Table.Set16 = Set<UINT16>;
  Table.Set32 = Set<UINT32>;
  Table.Set64 = Set<UINT64>;
  Table.SetBool = Set<BOOLEAN>;
  return Table;
}

constexpr PCD_PPI kPpi = Filled<PCD_PPI>();
constexpr PCD_PROTOCOL kProtocol = Filled<PCD_PROTOCOL>();

}  // namespace

FakeSettings::FakeSettings() : mPrevious(mCurrent) { mCurrent = this; }

FakeSettings::~FakeSettings() { mCurrent = mPrevious; }

const PCD_PPI& FakeSettings::Ppi() { return kPpi; }
const PCD_PROTOCOL& FakeSettings::Protocol() { return kProtocol; }
