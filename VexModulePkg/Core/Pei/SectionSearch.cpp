#include "SectionSearch.h"

#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Ppi/SectionExtraction.h>

#include "PpiDatabase.h"

namespace {

using Extractor = EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

// The HOB tells an extractor from some other PPI that happens to have the GUID a section names.
const Extractor* FindExtractor(const PEI_FOUNDATION_INSTANCE& Core, const EFI_GUID& Definition) {
  for (const EFI_HOB_GUID_TYPE& Hob : Hobs<EFI_HOB_GUID_TYPE>{Core.HobList}) {
    if (Hob.Name == Definition && Hob.Header.HobLength >= sizeof Hob + sizeof Definition &&
        CompareGuid(&Hob + 1, &Definition)) {
      return FindPpi<Extractor>(Core, Definition);
    }
  }
  return nullptr;
}

std::optional<ExtractedSection> ExtractGuided(const PEI_FOUNDATION_INSTANCE& Core,
                                              const FileSection& Section) {
  const auto Guided = ParseGuidedSection(Section);
  if (!Guided) return std::nullopt;
  const void* const Header = Section.Bytes.data();
  if (const Extractor* const Ppi = FindExtractor(Core, Guided->Definition)) {
    void* Output = nullptr;
    UINTN Size = 0;
    UINT32 Status = 0;
    if (EFI_ERROR(Ppi->ExtractSection(Ppi, Header, &Output, &Size, &Status))) return std::nullopt;
    return ExtractedSection{Header, AsBytes(Output, Size), Status};
  }
  if ((Guided->Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) return std::nullopt;
  const bool IsSigned = (Guided->Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0;
  return ExtractedSection{Header, Guided->Data,
                          IsSigned ? EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED : 0};
}

std::optional<ExtractedSection> Decompress(const PEI_FOUNDATION_INSTANCE& Core,
                                           const FileSection& Section) {
  const auto* const Ppi = FindPpi<EFI_PEI_DECOMPRESS_PPI>(Core);
  void* Output = nullptr;
  UINTN Size = 0;
  if (Ppi == nullptr || EFI_ERROR(Ppi->Decompress(Ppi, Section.Bytes.data(), &Output, &Size))) {
    return std::nullopt;
  }
  return ExtractedSection{Section.Bytes.data(), AsBytes(Output, Size), 0};
}

std::optional<ExtractedSection> Extract(PEI_FOUNDATION_INSTANCE& Core, const FileSection& Section) {
  const void* const Header = Section.Bytes.data();
  auto* const Cached = std::ranges::find(Core.SectionCache, Header, &ExtractedSection::Section);
  if (Cached != Core.SectionCache.end()) return *Cached;

  const auto Extracted = Section.Type == EFI_SECTION_GUID_DEFINED ? ExtractGuided(Core, Section)
                                                                  : Decompress(Core, Section);
  // An untested section is not kept: something that can test it may be installed later.
  if (Extracted && (Extracted->AuthenticationStatus & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
    Core.SectionCache[Core.SectionIndex] = *Extracted;
    Core.SectionIndex = (Core.SectionIndex + 1) % Core.SectionCache.size();
  }
  return Extracted;
}

}  // namespace

std::optional<FoundSection> SectionSearch::In(ByteSpan Stream) {
  SectionWalker Sections{Stream};
  while (const auto Section = Sections.Next()) {
    if (Section->IsLarge() && !mInFfs3) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n");
    } else if (Section->Type == mType) {
      if (mToSkip-- == 0) return FoundSection{Section->Data, 0};
    } else if (Section->Type == EFI_SECTION_COMPRESSION ||
               Section->Type == EFI_SECTION_GUID_DEFINED) {
      if (const auto Found = Within(*Section)) return Found;
    }
  }
  ASSERT(!Sections.IsCorrupt());
  return std::nullopt;
}

std::optional<FoundSection> SectionSearch::Within(const FileSection& Section) {
  const auto Extracted = Extract(mCore, Section);
  if (!Extracted) return std::nullopt;
  auto Found = In(Extracted->Stream);
  if (Found) Found->AuthenticationStatus |= Extracted->AuthenticationStatus;
  return Found;
}
