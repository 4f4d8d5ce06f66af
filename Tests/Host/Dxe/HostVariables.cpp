// The DXE fixture's variable services.
#include <algorithm>

#include "Services.h"

namespace {

constexpr UINT64 kReportedStoreSize = 256_KiB;
constexpr UINT64 kReportedVariableSize = 32_KiB;

HostVariables* mStore = nullptr;

EFI_STATUS EFIAPI ReadVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                               UINTN* Size, void* Data) {
  if (Name == nullptr || Vendor == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const auto* const Variable = mStore->Find(Name, *Vendor);
  if (Variable == nullptr) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = Variable->Attributes;
  if (std::exchange(*Size, Variable->Data.size()) < Variable->Data.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::ranges::copy(Variable->Data, static_cast<UINT8*>(Data));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadNextName(UINTN* Size, CHAR16* Name, EFI_GUID* Vendor) {
  if (Size == nullptr || Name == nullptr || Vendor == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Index = 0;
  if (Name[0] != u'\0') {
    const auto* const Previous = mStore->Find(Name, *Vendor);
    if (Previous == nullptr) return EFI_INVALID_PARAMETER;
    Index = Previous - mStore->All.data() + 1;
  }
  if (Index == mStore->All.size()) return EFI_NOT_FOUND;
  const auto& Next = mStore->All[Index];
  const UINTN Needed = (Next.Name.size() + 1) * sizeof(CHAR16);
  if (std::exchange(*Size, Needed) < Needed) return EFI_BUFFER_TOO_SMALL;
  std::copy_n(Next.Name.c_str(), Next.Name.size() + 1, Name);
  *Vendor = Next.Vendor;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                                UINTN Size, const void* Data) {
  if (Name == nullptr || Name[0] == u'\0' || Vendor == nullptr || (Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (mStore->BeforeWrite) RETURN_IF_ERROR(mStore->BeforeWrite(Name));
  const bool Appends = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  Attributes &= ~EFI_VARIABLE_APPEND_WRITE;
  auto* const Old = mStore->Find(Name, *Vendor);
  if (Old != nullptr && Attributes != 0 && Attributes != Old->Attributes) {
    return EFI_INVALID_PARAMETER;
  }

  const ByteSpan Bytes = AsBytes(Data, Size);
  if (Attributes == 0 || (Size == 0 && !Appends)) {
    if (Old == nullptr) return EFI_NOT_FOUND;
    mStore->All.erase(mStore->All.begin() + (Old - mStore->All.data()));
  } else if (Appends && Old != nullptr) {
    Old->Data.insert(Old->Data.end(), Bytes.begin(), Bytes.end());
  } else if (Size != 0) {
    mStore->Set(Name, *Vendor, Bytes, Attributes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DescribeStore(UINT32, UINT64* Total, UINT64* Remaining, UINT64* Largest) {
  *Total = *Remaining = kReportedStoreSize;
  *Largest = kReportedVariableSize;
  return EFI_SUCCESS;
}

}  // namespace

HostVariables::Variable* HostVariables::Find(const CHAR16* Name, const EFI_GUID& Vendor) {
  const auto Found = std::ranges::find_if(
      All, [&](const Variable& Item) { return Item.Name == Name && Item.Vendor == Vendor; });
  return Found != All.end() ? &*Found : nullptr;
}

void HostVariables::Set(const CHAR16* Name, const EFI_GUID& Vendor, ByteSpan Data,
                        UINT32 Attributes) {
  Variable New{Name, Vendor, Attributes, {Data.begin(), Data.end()}};
  Variable* const Old = Find(Name, Vendor);
  (Old != nullptr ? *Old : All.emplace_back()) = std::move(New);
}

std::optional<std::vector<UINT8>> HostVariables::Get(const CHAR16* Name, const EFI_GUID& Vendor) {
  const Variable* const Found = Find(Name, Vendor);
  return Found != nullptr ? std::optional{Found->Data} : std::nullopt;
}

void ProvideHostVariables(HostVariables& Variables) {
  mStore = &Variables;
  gRT->GetVariable = ReadVariable;
  gRT->GetNextVariableName = ReadNextName;
  gRT->SetVariable = WriteVariable;
  gRT->QueryVariableInfo = DescribeStore;
}
