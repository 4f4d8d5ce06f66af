// The browser's copy of a form set's buffer varstore: the bytes being edited, and a snapshot of
// them as the driver last gave them.
#pragma once

#include <Protocol/HiiConfigAccess.h>
#include <Support/ByteReader.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

// A byte is unknown until the driver, a default or the user gives it a value. It then reads as 0,
// and is left out of every configuration string.
class VarStore {
 public:
  EFI_STATUS Declare(const EFI_IFR_VARSTORE& OpCode, EFI_HANDLE DriverHandle);

  bool Exists() const { return !mBytes.empty(); }
  bool Holds(EFI_VARSTORE_ID Id, UINTN Offset, UINTN Width) const {
    return Exists() && Id == mId && FitsWithin(Offset, Width, mBytes.size());
  }
  // What is not given matches.
  bool IsNamed(const EFI_GUID* Guid, const CHAR16* Name) const {
    return Exists() && (Guid == nullptr || *Guid == mGuid) && (Name == nullptr || mName == Name);
  }

  ByteSpan Read(UINTN Offset, UINTN Width) const { return {mBytes.data() + Offset, Width}; }
  void Write(UINTN Offset, ByteSpan Value);
  // Gives Value to the bytes that are unknown, without that counting as a change.
  void Seed(UINTN Offset, ByteSpan Value);
  bool IsChanged(UINTN Offset, UINTN Width) const;
  void Revert(UINTN Offset, UINTN Width);

  // Takes the driver's values if it gives any, and makes the result the snapshot.
  void Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access);
  // Hands the driver every known byte.
  EFI_STATUS Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access) const;

  // Configuration elements, with or without a header before them.
  EFI_STATUS AppendElements(PoolString& Text) const;
  EFI_STATUS ApplyElements(const CHAR16* Text);

 private:
  EFI_VARSTORE_ID mId = 0;
  EFI_GUID mGuid = {};
  PoolString mName;
  PoolString mHeader;
  PoolBytes mBytes;
  PoolBytes mSnapshot;
  PoolVector<bool> mIsKnown;
};
