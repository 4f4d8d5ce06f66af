// The exchange of a varstore's bytes with its driver.
#include "VarStore.h"

#include <algorithm>

#include <Library/ConfigText.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiWalk.h>

EFI_STATUS VarStore::Declare(const EFI_IFR_VARSTORE& OpCode, EFI_HANDLE DriverHandle) {
  const auto Name = ByteReader{WholeOf(OpCode.Header).subspan(sizeof OpCode)}.ReadString8();
  if (!Name) return EFI_INVALID_PARAMETER;
  mId = OpCode.VarStoreId;
  mGuid = OpCode.Guid;
  RETURN_IF_ERROR(mName.AppendFormat(u"%a", Name->data()));
  mHeader = HiiConstructConfigHdr(mGuid, mName.CStr(), DriverHandle);
  // A driver's handle need not have a device path.
  if (!mHeader) mHeader = HiiConstructConfigHdr(mGuid, mName.CStr(), nullptr);
  if (!mHeader) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(mSnapshot.Resize(OpCode.Size));
  RETURN_IF_ERROR(mIsKnown.Resize(OpCode.Size));
  return mBytes.Resize(OpCode.Size);
}

void VarStore::Write(UINTN Offset, ByteSpan Value) {
  std::ranges::copy(Value, mBytes.data() + Offset);
  std::fill_n(mIsKnown.data() + Offset, Value.size(), true);
}

void VarStore::Seed(UINTN Offset, ByteSpan Value) {
  for (const UINT8 Byte : Value) {
    if (!std::exchange(mIsKnown[Offset], true)) mBytes[Offset] = mSnapshot[Offset] = Byte;
    ++Offset;
  }
}

bool VarStore::IsChanged(UINTN Offset, UINTN Width) const {
  return !std::ranges::equal(Read(Offset, Width), ByteSpan{mSnapshot}.subspan(Offset, Width));
}

void VarStore::Revert(UINTN Offset, UINTN Width) {
  std::copy_n(mSnapshot.data() + Offset, Width, mBytes.data() + Offset);
}

void VarStore::Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access) {
  if (!Exists() || Access == nullptr) return;
  const PoolString Request = Formatted(u"%s&OFFSET=0000&WIDTH=%04x", mHeader, mBytes.size());
  const CHAR16* Progress = nullptr;
  EFI_STRING Results = nullptr;
  if (Request && !EFI_ERROR(Access->ExtractConfig(Access, Request.CStr(), &Progress, &Results))) {
    ApplyElements(PoolString::Adopt(Results).CStr());
  }
  std::ranges::copy(mBytes, mSnapshot.data());
}

EFI_STATUS VarStore::Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access) const {
  if (!Exists()) return EFI_SUCCESS;
  if (Access == nullptr) return EFI_NOT_FOUND;
  PoolString Configuration;
  RETURN_IF_ERROR(Configuration.Assign(mHeader));
  RETURN_IF_ERROR(AppendElements(Configuration));
  const CHAR16* Progress = nullptr;
  return Access->RouteConfig(Access, Configuration.CStr(), &Progress);
}

EFI_STATUS VarStore::AppendElements(PoolString& Text) const {
  const bool* End = mIsKnown.end();
  for (const bool* Run = std::find(mIsKnown.begin(), End, true); Run != End;) {
    const bool* RunEnd = std::find(Run, End, false);
    const UINTN Offset = Run - mIsKnown.begin();
    const UINTN Width = RunEnd - Run;
    if (!Text.IsEmpty()) RETURN_IF_ERROR(Text.Append(u'&'));
    RETURN_IF_ERROR(Text.AppendFormat(u"OFFSET=%04x&WIDTH=%04x", Offset, Width));
    RETURN_IF_ERROR(AppendConfigValue(Text, Read(Offset, Width)));
    Run = std::find(RunEnd, End, true);
  }
  return EFI_SUCCESS;
}

EFI_STATUS VarStore::ApplyElements(const CHAR16* Text) {
  ConfigReader Reader{Text};
  Reader.SkipHeader();
  while (!Reader.AtEnd()) {
    const auto Element = Reader.ReadElement(/*HasValue=*/true);
    if (!Element || !Holds(mId, Element->Offset, Element->Width)) return EFI_INVALID_PARAMETER;
    Element->Store(mBytes.data());
    Seed(Element->Offset, Read(Element->Offset, Element->Width));
  }
  return EFI_SUCCESS;
}
