// Reading the form sets of a published package list, and splicing opcodes into its forms.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiWalk.h>
#include <Library/MemoryLib.h>
#include <Support/ByteReader.h>

namespace {

struct Splice {
  EFI_GUID FormSetGuid;
  EFI_FORM_ID FormId;
  ByteSpan StartLabel;
  ByteSpan NewOpCodes;
  std::optional<ByteSpan> EndLabel;
};

ByteSpan FirstOpCode(const OPCODE_HANDLE& Handle) {
  const IfrOpCodes OpCodes{Handle.Bytes()};
  return OpCodes.begin() != OpCodes.end() ? WholeOf(*OpCodes.begin()) : ByteSpan{};
}

// The bytes between the two labels; without an end label, none, right after the start label.
std::optional<ByteSpan> FindReplaced(const EFI_HII_PACKAGE_HEADER& Package, const Splice& Wanted) {
  bool IsInFormSet = false;
  bool IsInForm = false;
  const UINT8* Start = nullptr;
  for (const EFI_IFR_OP_HEADER& OpCode : OpCodesOf(Package)) {
    const ByteSpan Bytes = WholeOf(OpCode);
    const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
    const bool IsForm = OpCode.OpCode == EFI_IFR_FORM_OP || OpCode.OpCode == EFI_IFR_FORM_MAP_OP;
    // Forms share end labels, and a later form's must not be taken for this one's.
    if (Start != nullptr && (FormSet != nullptr || IsForm)) break;

    if (FormSet != nullptr) {
      IsInFormSet = FormSet->Guid == Wanted.FormSetGuid;
      IsInForm = false;
    } else if (IsForm) {
      IsInForm =
          ByteReader{Bytes}.ReadAt<EFI_FORM_ID>(offsetof(EFI_IFR_FORM, FormId)) == Wanted.FormId;
    } else if (Start != nullptr) {
      if (std::ranges::equal(Bytes, *Wanted.EndLabel)) return ByteSpan{Start, Bytes.data()};
    } else if (IsInFormSet && IsInForm && std::ranges::equal(Bytes, Wanted.StartLabel)) {
      Start = Bytes.data() + Bytes.size();
      if (!Wanted.EndLabel) return ByteSpan{Start, Start};
    }
  }
  return std::nullopt;
}

EFI_STATUS AppendSpliced(PoolBytes& List, const EFI_HII_PACKAGE_HEADER& Package, ByteSpan Replaced,
                         ByteSpan NewOpCodes) {
  const UINTN Length = Package.Length() - Replaced.size() + NewOpCodes.size();
  if (Length > EFI_HII_PACKAGE_HEADER::kMaxLength) return EFI_OUT_OF_RESOURCES;
  const ByteSpan Old = WholeOf(Package).subspan(sizeof Package);
  const UINTN Before = Replaced.data() - Old.data();
  RETURN_IF_ERROR(List.AppendAll(BytesOf(EFI_HII_PACKAGE_HEADER::Make(Package.Type, Length))));
  RETURN_IF_ERROR(List.AppendAll(Old.first(Before)));
  RETURN_IF_ERROR(List.AppendAll(NewOpCodes));
  return List.AppendAll(Old.subspan(Before + Replaced.size()));
}

}  // namespace

EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, PoolBytes& OpCodes) {
  OpCodes.Clear();
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  RETURN_IF_ERROR(HiiExportPackageList(HiiHandle, List));
  for (const EFI_HII_PACKAGE_HEADER& Package : PackagesOf(*List)) {
    for (const EFI_IFR_OP_HEADER& OpCode : OpCodesOf(Package)) {
      if (OpCode.OpCode != EFI_IFR_FORM_SET_OP) continue;
      RETURN_IF_ERROR(OpCodes.AppendAll(WholeOf(OpCode)));
      break;
    }
  }
  return OpCodes.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID& FormSetGuid,
                                EFI_FORM_ID FormId, const OPCODE_HANDLE& StartHandle,
                                const OPCODE_HANDLE* EndHandle) {
  ASSERT_NOT_NULL(HiiHandle);
  const ByteSpan StartLabel = FirstOpCode(StartHandle);
  Splice Wanted{
      FormSetGuid, FormId, StartLabel, StartHandle.Bytes().subspan(StartLabel.size()), {}};
  if (EndHandle != nullptr) Wanted.EndLabel = FirstOpCode(*EndHandle);

  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> Old;
  RETURN_IF_ERROR(HiiExportPackageList(HiiHandle, Old));
  PoolBytes New;
  RETURN_IF_ERROR(New.AppendAll(BytesOf(*Old)));
  bool IsSpliced = false;
  for (const EFI_HII_PACKAGE_HEADER& Package : PackagesOf(*Old)) {
    const auto Replaced = FindReplaced(Package, Wanted);
    IsSpliced |= Replaced.has_value();
    RETURN_IF_ERROR(Replaced ? AppendSpliced(New, Package, *Replaced, Wanted.NewOpCodes)
                             : New.AppendAll(WholeOf(Package)));
  }
  if (!IsSpliced) return EFI_NOT_FOUND;

  auto* List = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(New.data());
  List->PackageLength = New.size();
  return gHiiDatabase->UpdatePackageList(gHiiDatabase, HiiHandle, List);
}
