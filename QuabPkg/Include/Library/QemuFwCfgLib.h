// Reads the virtual machine's configuration from QEMU's fw_cfg device. For the boot processor, in
// any phase; an image calls FwCfgProbe before anything else.
#pragma once

#include <optional>

#include <Base/Status.h>
#include <IndustryStandard/QemuFwCfg.h>

// Finds out whether the device exists and whether DMA may be used, and logs the outcome.
void FwCfgProbe();
bool IsFwCfgSupported();

// Every selection starts the item at its first byte.
void FwCfgSelect(UINT16 Item);

// Reads on in the selected item; zeros when there is no device. A DMA error is an assertion.
void FwCfgRead(UINTN Size, void* Buffer);

// The next bytes as they come, with no byte swap.
template <typename T>
T FwCfgReadValue() {
  T Value;
  FwCfgRead(sizeof Value, &Value);
  return Value;
}
inline UINT32 FwCfgReadU32() { return FwCfgReadValue<UINT32>(); }

// Writes Size bytes at Offset of a writable item, which only DMA can do: else EFI_UNSUPPORTED.
EFI_STATUS FwCfgWrite(UINT16 Item, UINT32 Offset, UINT32 Size, const void* Buffer);

// Leaves the directory selected, so the caller selects *Item to read the file.
//
// EFI_UNSUPPORTED  There is no device.
// EFI_NOT_FOUND    No file has exactly this name.
EFI_STATUS FwCfgLookupFile(const CHAR8* Name, UINT16* Item, UINTN* Size);

// The contents of a file, if it exists and is exactly one T long.
template <typename T>
std::optional<T> FwCfgReadFile(const CHAR8* Name) {
  UINT16 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile(Name, &Item, &Size)) || Size != sizeof(T)) return std::nullopt;
  FwCfgSelect(Item);
  return FwCfgReadValue<T>();
}

// Reads a whole file as a string. *BufferSize is the capacity, then the length with the terminator.
// Fails as FwCfgLookupFile, or with EFI_PROTOCOL_ERROR when file and terminator do not fit.
EFI_STATUS FwCfgReadFileString(const CHAR8* Name, UINTN* BufferSize, CHAR8* Buffer);

// Removes one LF or CR LF from the end. *StringSize counts the terminator.
void FwCfgTrimLineEnd(UINTN* StringSize, CHAR8* String);

// Reads a file that holds true, yes, y, enable, enabled or 1, or the opposite of one of these, in
// either case. Fails as FwCfgReadFileString, or with EFI_PROTOCOL_ERROR for any other text.
EFI_STATUS FwCfgParseBoolean(const CHAR8* Name, BOOLEAN* Value);

// Converts blanks followed by decimal digits; blanks alone are 0.
//
// EFI_PROTOCOL_ERROR     The text is empty, or holds anything else.
// EFI_UNSUPPORTED        The number needs more than 64 bits.
// EFI_INVALID_PARAMETER  The text is longer than any string may be.
EFI_STATUS FwCfgParseDecimal(const CHAR8* String, UINT64* Value);

// Reads a file that holds such a number. Fails as FwCfgReadFileString and FwCfgParseDecimal.
EFI_STATUS FwCfgReadFileDecimal(const CHAR8* Name, UINT64* Value);
