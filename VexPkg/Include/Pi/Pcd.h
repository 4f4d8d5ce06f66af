// The member tables of the configuration database, which its PPIs and its protocols share.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Names no setting; enumerations start and end with it.
inline constexpr UINTN PCD_INVALID_TOKEN_NUMBER = 0;

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8* PcdName;  // "Space.Name" in pool, the caller's to free; null if the build kept no names.
};

// Told of a new value before it is stored. Guid is null for a plain token.
using PCD_CALLBACK = void(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, void* TokenData,
                                   UINTN TokenDataSize);

// Settings by plain token number and, in the Ex members, by token space and number. A token that
// does not exist and a getter of the wrong width are assertions.
struct PCD_SERVICES {
  // Takes effect once: a second change of the SKU is an assertion.
  void(EFIAPI* SetSku)(UINTN SkuId);

  UINT8(EFIAPI* Get8)(UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(UINTN TokenNumber);
  void*(EFIAPI* GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(UINTN TokenNumber);

  UINT8(EFIAPI* Get8Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  void*(EFIAPI* GetPtrEx)(const EFI_GUID* Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBoolEx)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINTN(EFIAPI* GetSizeEx)(const EFI_GUID* Guid, UINTN TokenNumber);

  // EFI_INVALID_PARAMETER  The width is not the setting's, the setting cannot be written, or the
  //                        buffer is too large; *SizeOfBuffer is then the most that fits.
  // A setting that is kept in a variable also returns the variable service's statuses.
  EFI_STATUS(EFIAPI* Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(UINTN TokenNumber, UINTN* SizeOfBuffer, const void* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(UINTN TokenNumber, BOOLEAN Value);

  // As above, and EFI_NOT_FOUND for a number that the token space lacks.
  EFI_STATUS(EFIAPI* Set8Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtrEx)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer,
                               const void* Buffer);
  EFI_STATUS(EFIAPI* SetBoolEx)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);

  // Guid is null for a plain token.
  // EFI_INVALID_PARAMETER  Callback is null or, when cancelling, not registered.
  // EFI_NOT_FOUND          There is no such token.
  // EFI_OUT_OF_RESOURCES   In PEI, the token has eight callbacks already.
  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback);
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN TokenNumber,
                                     PCD_CALLBACK Callback);

  // Both start from 0 or null, and return to it with EFI_NOT_FOUND after the last.
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);
};
static_assert(sizeof(PCD_SERVICES) == 31 * sizeof(void*));

// PI's own table has only the members that take a token space.
struct EFI_PCD_SERVICES {
  decltype(PCD_SERVICES::SetSku) SetSku;
  decltype(PCD_SERVICES::Get8Ex) Get8;
  decltype(PCD_SERVICES::Get16Ex) Get16;
  decltype(PCD_SERVICES::Get32Ex) Get32;
  decltype(PCD_SERVICES::Get64Ex) Get64;
  decltype(PCD_SERVICES::GetPtrEx) GetPtr;
  decltype(PCD_SERVICES::GetBoolEx) GetBool;
  decltype(PCD_SERVICES::GetSizeEx) GetSize;
  decltype(PCD_SERVICES::Set8Ex) Set8;
  decltype(PCD_SERVICES::Set16Ex) Set16;
  decltype(PCD_SERVICES::Set32Ex) Set32;
  decltype(PCD_SERVICES::Set64Ex) Set64;
  decltype(PCD_SERVICES::SetPtrEx) SetPtr;
  decltype(PCD_SERVICES::SetBoolEx) SetBool;
  decltype(PCD_SERVICES::CallbackOnSet) CallbackOnSet;
  decltype(PCD_SERVICES::CancelCallback) CancelCallback;
  decltype(PCD_SERVICES::GetNextToken) GetNextToken;
  decltype(PCD_SERVICES::GetNextTokenSpace) GetNextTokenSpace;
};
static_assert(sizeof(EFI_PCD_SERVICES) == 18 * sizeof(void*));

struct PCD_INFO_SERVICES {
  // Token 0 of a token space describes the space itself. EFI_NOT_FOUND: there is no such token.
  EFI_STATUS(EFIAPI* GetInfo)(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  EFI_STATUS(EFIAPI* GetInfoEx)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};

struct EFI_PCD_INFO_SERVICES {
  decltype(PCD_INFO_SERVICES::GetInfoEx) GetInfo;
  decltype(PCD_INFO_SERVICES::GetSku) GetSku;
};
