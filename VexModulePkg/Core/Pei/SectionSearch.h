// The depth-first search for a section, which opens encapsulating sections on its way.
#pragma once

#include <Library/FirmwareVolumeLib.h>

#include "Instance.h"

struct FoundSection {
  ByteSpan Data;
  UINT32 AuthenticationStatus;  // Of all the sections around it.
};

class SectionSearch {
 public:
  SectionSearch(PEI_FOUNDATION_INSTANCE& Core, EFI_SECTION_TYPE Type, UINTN Instance, bool InFfs3)
      : mCore(Core), mType(Type), mToSkip(Instance), mInFfs3(InFfs3) {}

  std::optional<FoundSection> In(ByteSpan Stream);

 private:
  std::optional<FoundSection> Within(const FileSection& Section);

  PEI_FOUNDATION_INSTANCE& mCore;
  EFI_SECTION_TYPE mType;
  UINTN mToSkip;
  bool mInFfs3;
};
