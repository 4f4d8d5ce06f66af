// Firmware volumes, as the build writes them.
#pragma once

#include <Common/Bytes.h>
#include <Pi/FirmwareFile.h>
#include <Platform/MemoryMap.h>

inline constexpr UINT8 kErased = 0xFF;

struct ImageFile {
  std::string Name;
  EFI_GUID Guid;
  EFI_FV_FILETYPE Type;
  bool IsApriori;
  std::vector<EFI_GUID> Dependencies;  // The PPIs or protocols that must all be present.
  Bytes Image;
  std::vector<Bytes> RawSections;

  bool IsPei() const { return Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM; }
};

// With its block map and checksum.
Bytes VolumeHeader(const EFI_GUID& FileSystem, UINT64 Size);

// The used bytes of the volume that holds Files, in order, and will lie in Place.
Bytes BuildVolume(const std::vector<ImageFile>& Files, const EFI_GUID& AprioriName,
                  MemoryRegion Place);

// The variable flash with an empty store and an empty journal.
Bytes BuildVariableFlash();
