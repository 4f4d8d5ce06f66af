// The sections of a stream.
#include <Library/FirmwareVolumeLib.h>

std::optional<FileSection> SectionWalker::Next() {
  if (mCorrupt || !mReader.AlignTo(kSectionAlignment)) return std::nullopt;
  const auto Header = mReader.Peek<EFI_COMMON_SECTION_HEADER>();
  if (!Header) return std::nullopt;

  UINTN HeaderSize = sizeof *Header;
  UINTN Size = DecodeSize24(Header->Size);
  if (Size == kMaxSize24) {
    const auto Large = mReader.Peek<EFI_COMMON_SECTION_HEADER2>();
    HeaderSize = sizeof *Large;
    Size = Large && Large->ExtendedSize > kMaxSize24 ? Large->ExtendedSize : 0;
  }
  const auto Bytes = Size >= HeaderSize ? mReader.ReadBytes(Size) : std::nullopt;
  if (!Bytes) {
    mCorrupt = true;
    return std::nullopt;
  }
  return FileSection{Header->Type, *Bytes, Bytes->subspan(HeaderSize)};
}

std::optional<ByteSpan> FindSection(ByteSpan Stream, EFI_SECTION_TYPE Type, UINTN Instance) {
  for (SectionWalker Sections{Stream}; const auto Section = Sections.Next();) {
    if ((Type == EFI_SECTION_ALL || Section->Type == Type) && Instance-- == 0) return Section->Data;
  }
  return std::nullopt;
}

std::optional<GuidedSection> ParseGuidedSection(const FileSection& Section) {
  const auto Fields = ByteReader{Section.Data}.Peek<GUID_DEFINED_SECTION_FIELDS>();
  if (Section.Type != EFI_SECTION_GUID_DEFINED || !Fields) return std::nullopt;
  // Data that began inside the header would make the section contain itself.
  const UINTN EndOfFields = Section.Bytes.size() - Section.Data.size() + sizeof *Fields;
  if (Fields->DataOffset < EndOfFields || Fields->DataOffset > Section.Bytes.size()) {
    return std::nullopt;
  }
  return GuidedSection{Fields->SectionDefinitionGuid, Fields->Attributes,
                       Section.Bytes.subspan(Fields->DataOffset)};
}
