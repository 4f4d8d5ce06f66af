// Sizes come from the file, so each is checked against what is left of it, in 64 bits, before
// anything is taken from it.
#include "DmpstoreFile.h"

#include <Library/StringLib.h>
#include <Library/UefiLib.h>

namespace {

UINT32 Crc32Of(ByteSpan Bytes) {
  UINT32 Crc = 0;
  gBS->CalculateCrc32(Bytes.data(), Bytes.size(), &Crc);
  return Crc;
}

bool NameIsTerminated(ByteSpan Name) {
  return Name.size() >= sizeof(CHAR16) && Name.size() % sizeof(CHAR16) == 0 &&
         Name[Name.size() - 2] == 0 && Name[Name.size() - 1] == 0;
}

}  // namespace

EFI_STATUS DmpstoreParseFile(ByteSpan File, PoolVector<DmpstoreRecord>& Records) {
  Records.Clear();
  ByteReader Reader{File};
  bool Whole = true;
  while (Whole && !Reader.AtEnd()) {
    Whole = false;
    const UINTN Start = Reader.Position();
    const auto NameSize = Reader.Read<UINT32>();
    const auto DataSize = Reader.Read<UINT32>();
    if (!NameSize || !DataSize) break;
    const UINT64 Size = UINT64{*NameSize} + *DataSize + kDmpstoreRecordOverhead;
    if (Size > File.size() - Start) break;
    const auto Name = Reader.ReadBytes(*NameSize);
    const auto Guid = Reader.Read<EFI_GUID>();
    const auto Attributes = Reader.Read<UINT32>();
    const auto Data = Reader.ReadBytes(*DataSize);
    const UINTN Covered = Reader.Position() - Start;
    const auto Crc = Reader.Read<UINT32>();
    if (!Name || !Guid || !Attributes || !Data || !Crc || !NameIsTerminated(*Name)) break;
    if (Crc32Of(File.subspan(Start, Covered)) != *Crc) break;
    PoolString Text;
    for (UINTN Index = 0; Index + 2 < Name->size(); Index += 2) {
      if (EFI_ERROR(Text.Append(static_cast<CHAR16>((*Name)[Index] | (*Name)[Index + 1] << 8)))) {
        Records.Clear();
        return EFI_OUT_OF_RESOURCES;
      }
    }
    if (!Text && EFI_ERROR(Text.Reserve(0))) return EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Records.Append({std::move(Text), *Guid, *Attributes, *Data}))) {
      Records.Clear();
      return EFI_OUT_OF_RESOURCES;
    }
    Whole = true;
  }
  if (!Whole) {
    Records.Clear();
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DmpstoreBuildRecord(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                               ByteSpan Data, PoolVector<UINT8>& Record) {
  const UINT64 NameSize = UINT64{StrLen(Name) + 1} * sizeof(CHAR16);
  if (NameSize > UINT32_MAX || Data.size() > UINT32_MAX) return EFI_INVALID_PARAMETER;
  Record.Clear();
  const auto Put = [&Record](ByteSpan Bytes) { return Record.AppendAll(Bytes); };
  const auto Name32 = static_cast<UINT32>(NameSize);
  const auto Data32 = static_cast<UINT32>(Data.size());
  RETURN_IF_ERROR(Put(BytesOf(Name32)));
  RETURN_IF_ERROR(Put(BytesOf(Data32)));
  RETURN_IF_ERROR(Put(AsBytes(Name, Name32)));
  RETURN_IF_ERROR(Put(BytesOf(Guid)));
  RETURN_IF_ERROR(Put(BytesOf(Attributes)));
  RETURN_IF_ERROR(Put(Data));
  const UINT32 Crc = Crc32Of({Record.data(), Record.size()});
  return Put(BytesOf(Crc));
}
