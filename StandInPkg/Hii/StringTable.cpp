// Conversion between string packages and tables of texts.
#include "StringTable.h"

#include <Library/MemoryLib.h>

namespace {

// Text in a package is not aligned, so it is measured through the reader.
std::optional<ByteSpan> ReadText(ByteReader& Reader) {
  const ByteSpan Start = Reader.Rest();
  while (const auto Character = Reader.Read<CHAR16>()) {
    if (*Character == 0) return Start.first(Start.size() - Reader.Remaining());
  }
  return std::nullopt;
}

}  // namespace

EFI_STATUS StringTable::Load(ByteSpan Package) {
  ByteReader Reader{Package};
  const auto Header = Reader.Read<EFI_HII_STRING_PACKAGE_HDR>();
  const auto Language = Reader.ReadString8();
  if (!Header || !Language || !Reader.Seek(Header->StringInfoOffset)) return EFI_INVALID_PARAMETER;
  mLanguageName = Header->LanguageName;
  RETURN_IF_ERROR(SetLanguage(*Language));
  return LoadBlocks(Reader);
}

EFI_STATUS StringTable::LoadBlocks(ByteReader& Reader) {
  for (UINTN Id = 1;;) {
    const auto Type = Reader.Read<UINT8>();
    if (Type == EFI_HII_SIBT_END) return EFI_SUCCESS;
    if (Type == EFI_HII_SIBT_SKIP2) {
      const auto Count = Reader.Read<UINT16>();
      if (!Count) return EFI_INVALID_PARAMETER;
      Id += *Count;
      continue;
    }
    const auto Text = Type == EFI_HII_SIBT_STRING_UCS2 ? ReadText(Reader) : std::nullopt;
    if (!Text || Id > UINT16_MAX) return EFI_INVALID_PARAMETER;
    RETURN_IF_ERROR(Set(Id++, *Text));
  }
}

EFI_STATUS StringTable::Export(PoolBytes& Output) const {
  const UINTN Start = Output.size();
  const UINT32 HeaderSize = sizeof(EFI_HII_STRING_PACKAGE_HDR) + mLanguage.SizeInBytes();
  const EFI_HII_STRING_PACKAGE_HDR Header{
      .HdrSize = HeaderSize, .StringInfoOffset = HeaderSize, .LanguageName = mLanguageName};
  RETURN_IF_ERROR(Output.AppendAll(BytesOf(Header)));
  RETURN_IF_ERROR(Output.AppendAll(AsBytes(mLanguage.CStr(), mLanguage.SizeInBytes())));

  UINT16 Skipped = 0;
  for (const PoolBytes& Text : mTexts) {
    if (Text.empty()) {
      ++Skipped;
      continue;
    }
    if (Skipped != 0) {
      RETURN_IF_ERROR(Output.Append(EFI_HII_SIBT_SKIP2));
      RETURN_IF_ERROR(Output.AppendAll(BytesOf(std::exchange(Skipped, 0))));
    }
    RETURN_IF_ERROR(Output.Append(EFI_HII_SIBT_STRING_UCS2));
    RETURN_IF_ERROR(Output.AppendAll(Text));
  }
  RETURN_IF_ERROR(Output.Append(EFI_HII_SIBT_END));

  const UINTN Length = Output.size() - Start;
  if (Length > EFI_HII_PACKAGE_HEADER::kMaxLength) return EFI_OUT_OF_RESOURCES;
  WriteUnaligned(&Output[Start], EFI_HII_PACKAGE_HEADER::Make(EFI_HII_PACKAGE_STRINGS, Length));
  return EFI_SUCCESS;
}

ByteSpan StringTable::Find(EFI_STRING_ID Id) const {
  return Id != 0 && Id < NextId() ? ByteSpan{mTexts[Id - 1]} : ByteSpan{};
}

EFI_STATUS StringTable::Set(EFI_STRING_ID Id, ByteSpan Text) {
  PoolBytes Copy;
  RETURN_IF_ERROR(Copy.AppendAll(Text));
  if (Id >= NextId()) RETURN_IF_ERROR(mTexts.Resize(Id));
  // Passwords pass through here, and are overwritten so as to leave no trace.
  PoolBytes& Old = mTexts[Id - 1];
  ZeroMem(Old.data(), Old.size());
  Old = std::move(Copy);
  return EFI_SUCCESS;
}
