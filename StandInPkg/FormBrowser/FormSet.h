// A form set while it is being shown: its layout, its values, and its driver.
#pragma once

#include "Layout.h"
#include "VarStore.h"

class FormSet {
 public:
  // Reads the form set of Guid, or the handle's first, without calling its driver.
  EFI_STATUS Load(EFI_HII_HANDLE Handle, const EFI_GUID* Guid);
  // Takes in what the driver has changed. Every Statement is replaced.
  EFI_STATUS Reload() { return Load(mHandle, &mGuid); }
  // Asks the driver for the stored values.
  void Extract();

  EFI_HII_HANDLE Handle() const { return mHandle; }
  const EFI_GUID& Guid() const { return mGuid; }
  const Layout& Contents() const { return mLayout; }
  VarStore& Store() { return mStore; }

  // Whether a condition of the opcode Code holds, from Innermost outwards.
  bool Holds(UINT8 Code, UINTN Innermost, EFI_FORM_ID FormId);

  // Empty for a question without storage that the driver has since removed.
  ByteSpan Read(const Subject& Question);
  // Value is cut or filled with zeros to the question's width.
  EFI_STATUS Write(const Subject& Question, ByteSpan Value);

  // Whether a stored question that has all of Flags differs from what the driver gave.
  bool IsChanged(UINT8 Flags = 0) const;
  void Discard(EFI_FORM_ID FormId);
  EFI_STATUS LoadDefaults(EFI_FORM_ID FormId);
  EFI_STATUS Submit();

  // Calls the driver if the question has the callback flag. On EFI_SUCCESS Value is as the driver
  // left it; EFI_UNSUPPORTED means that nobody took an interest.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, const Subject& Question, PoolBytes& Value,
                  EFI_BROWSER_ACTION_REQUEST& Request);

  // Sends FORM_OPEN, RETRIEVE or FORM_CLOSE to a form's questions, hidden ones too, and reloads.
  EFI_STATUS Announce(EFI_BROWSER_ACTION Action, EFI_FORM_ID FormId);

 private:
  bool IsStored(const Subject& Question) const {
    return mStore.Holds(Question.VarStoreId, Question.Offset, Question.Width);
  }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access() const;
  EFI_STATUS GiveValue(Statement& Question, const Statement* Earlier);
  bool Evaluate(ByteSpan Expression, EFI_FORM_ID FormId);
  std::optional<UINT64> Compare(const EFI_IFR_OP_HEADER& OpCode, EFI_FORM_ID FormId);
  std::optional<UINT64> NumberOf(EFI_QUESTION_ID Id, EFI_FORM_ID FormId);
  EFI_STATUS CallWithText(const EFI_HII_CONFIG_ACCESS_PROTOCOL& Driver, EFI_BROWSER_ACTION Action,
                          const Subject& Question, PoolBytes& Value,
                          EFI_BROWSER_ACTION_REQUEST& Request);

  EFI_HII_HANDLE mHandle = nullptr;
  EFI_HANDLE mDriverHandle = nullptr;
  EFI_GUID mGuid = {};
  Layout mLayout;
  VarStore mStore;
  EFI_STRING_ID mTextId = 0;  // Carries the text of a string question to the driver.
};

// Whether the status of a Call rejects what the user did.
constexpr bool IsRefusal(EFI_STATUS Status) {
  return EFI_ERROR(Status) && Status != EFI_UNSUPPORTED;
}

// Source, cut or filled with zeros to Width bytes.
EFI_STATUS AssignValue(PoolBytes& Value, ByteSpan Source, UINTN Width);

// The text of a string as a question's value. The string is blanked: it may be a secret, and
// anyone can export the database.
EFI_STATUS TakeText(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, UINTN Width, PoolBytes& Value);
