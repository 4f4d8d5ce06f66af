// Builds the interface tables of a configuration database from a phase's few workers.
//
// Phase has these static members: Databases, PcdExTokenLookup, PcdGetWorker, PcdSetWorker,
// PcdExSetWorker, and the interface members GetSize, SetSku, GetSku, CallbackOnSet and
// CancelCallback.
#pragma once

#include <Library/PcdDatabaseLib.h>

template <typename Phase>
class PcdMemberTables {
  // After a failed assertion there is no value, and the result is 0. A BOOLEAN is read as the byte
  // that it is, for a variable may hold any.
  template <typename T, typename Stored = T>
  static T EFIAPI Get(UINTN Token) {
    const void* const Value = Phase::PcdGetWorker(Token, sizeof(T));
    return Value == nullptr ? T{} : static_cast<T>(*ByteReader{Value, sizeof(T)}.Read<Stored>());
  }
  static void* EFIAPI GetPtr(UINTN Token) { return Phase::PcdGetWorker(Token, 0); }

  template <auto kGet>
  static auto EFIAPI GetEx(const EFI_GUID* Guid, UINTN ExToken) -> decltype(kGet(0)) {
    return kGet(Phase::PcdExTokenLookup(*Guid, ExToken));
  }

  template <typename T>
  static EFI_STATUS EFIAPI Set(UINTN Token, T Value) {
    UINTN Size = sizeof(Value);
    return Phase::PcdSetWorker(Token, &Value, &Size, false);
  }
  static EFI_STATUS EFIAPI SetPtr(UINTN Token, UINTN* Size, const void* Buffer) {
    return Phase::PcdSetWorker(Token, const_cast<void*>(Buffer), Size, true);
  }

  template <typename T>
  static EFI_STATUS EFIAPI SetEx(const EFI_GUID* Guid, UINTN ExToken, T Value) {
    UINTN Size = sizeof(Value);
    return Phase::PcdExSetWorker(*Guid, ExToken, &Value, &Size, false);
  }
  static EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID* Guid, UINTN ExToken, UINTN* Size,
                                    const void* Buffer) {
    return Phase::PcdExSetWorker(*Guid, ExToken, const_cast<void*>(Buffer), Size, true);
  }

  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* Guid, UINTN* Token) {
    return PcdNextToken(Phase::Databases(), Guid, Token);
  }
  static EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** Guid) {
    return PcdNextTokenSpace(Phase::Databases(), Guid);
  }
  static EFI_STATUS EFIAPI GetInfoEx(const EFI_GUID* Guid, UINTN Token, EFI_PCD_INFO* Info) {
    return PcdInfoWorker(Phase::Databases(), Guid, Token, Info);
  }
  static EFI_STATUS EFIAPI GetInfo(UINTN Token, EFI_PCD_INFO* Info) {
    return GetInfoEx(nullptr, Token, Info);
  }

 public:
  static constexpr PCD_SERVICES kServices{
      .SetSku = Phase::SetSku,
      .Get8 = Get<UINT8>,
      .Get16 = Get<UINT16>,
      .Get32 = Get<UINT32>,
      .Get64 = Get<UINT64>,
      .GetPtr = GetPtr,
      .GetBool = Get<BOOLEAN, UINT8>,
      .GetSize = Phase::GetSize,
      .Get8Ex = GetEx<Get<UINT8>>,
      .Get16Ex = GetEx<Get<UINT16>>,
      .Get32Ex = GetEx<Get<UINT32>>,
      .Get64Ex = GetEx<Get<UINT64>>,
      .GetPtrEx = GetEx<GetPtr>,
      .GetBoolEx = GetEx<Get<BOOLEAN, UINT8>>,
      .GetSizeEx = GetEx<Phase::GetSize>,
      .Set8 = Set<UINT8>,
      .Set16 = Set<UINT16>,
      .Set32 = Set<UINT32>,
      .Set64 = Set<UINT64>,
      .SetPtr = SetPtr,
      .SetBool = Set<BOOLEAN>,
      .Set8Ex = SetEx<UINT8>,
      .Set16Ex = SetEx<UINT16>,
      .Set32Ex = SetEx<UINT32>,
      .Set64Ex = SetEx<UINT64>,
      .SetPtrEx = SetPtrEx,
      .SetBoolEx = SetEx<BOOLEAN>,
      .CallbackOnSet = Phase::CallbackOnSet,
      .CancelCallback = Phase::CancelCallback,
      .GetNextToken = GetNextToken,
      .GetNextTokenSpace = GetNextTokenSpace,
  };

  static constexpr EFI_PCD_SERVICES kPiServices{
      .SetSku = kServices.SetSku,
      .Get8 = kServices.Get8Ex,
      .Get16 = kServices.Get16Ex,
      .Get32 = kServices.Get32Ex,
      .Get64 = kServices.Get64Ex,
      .GetPtr = kServices.GetPtrEx,
      .GetBool = kServices.GetBoolEx,
      .GetSize = kServices.GetSizeEx,
      .Set8 = kServices.Set8Ex,
      .Set16 = kServices.Set16Ex,
      .Set32 = kServices.Set32Ex,
      .Set64 = kServices.Set64Ex,
      .SetPtr = kServices.SetPtrEx,
      .SetBool = kServices.SetBoolEx,
      .CallbackOnSet = kServices.CallbackOnSet,
      .CancelCallback = kServices.CancelCallback,
      .GetNextToken = kServices.GetNextToken,
      .GetNextTokenSpace = kServices.GetNextTokenSpace,
  };

  static constexpr PCD_INFO_SERVICES kInfoServices{GetInfo, GetInfoEx, Phase::GetSku};
  static constexpr EFI_PCD_INFO_SERVICES kPiInfoServices{GetInfoEx, Phase::GetSku};
};
