// The configuration access protocol of the page: its varstore and the dispatch of its callback.
#include <algorithm>
#include <optional>

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Library/AllocationLib.h>
#include <Library/ConvertLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/Record.h>

#include "KeyEnroll.h"

namespace {

constexpr UINTN kPopUpAttribute = 0x17;  // Light grey on blue.

// Whether the main form shows the mode one-of as "Standard Mode", as it does each time it opens.
bool mRetrieveStandardMode = false;

// A one-byte variable; none when it is missing or not one byte at least.
std::optional<UINT8> ReadByteVariable(const CHAR16* Name, const EFI_GUID& Guid) {
  PoolBytes Value;
  // A missing variable stays distinct from a zero byte, because callers treat the two differently:
  // without SetupMode the page behaves as in setup mode, while a zero there means user mode.
  if (EFI_ERROR(GetVariableAllocated(Name, Guid, Value)) || Value.empty()) return std::nullopt;
  return Value[0];
}

// "11111111-2222-3333-4444-1234567890ab" into a GUID.
EFI_STATUS ParseOwnerGuid(const CHAR16* Text, EFI_GUID& Guid) {
  constexpr UINTN kDashes[] = {8, 13, 18, 23};
  // The text's length is not checked first, so Text must point to a buffer of at least 36
  // characters, as the fixed SignatureGuid field does.
  for (const UINTN Position : kDashes) {
    if (Text[Position] != u'-') return EFI_INVALID_PARAMETER;
  }
  UINT8 Bytes[16];
  struct Piece {
    UINTN Start;
    UINTN Digits;
    UINTN Into;
  };
  // Start counts characters and Into counts bytes. The last piece, for instance, turns the 12
  // digits from character 24 into 6 bytes at offset 10. Together the pieces fill all 16 bytes and
  // step over the four dashes.
  constexpr Piece kPieces[] = {{0, 8, 0}, {9, 4, 4}, {14, 4, 6}, {19, 4, 8}, {24, 12, 10}};
  for (const Piece& Part : kPieces) {
    RETURN_IF_ERROR(
        StrHexToBytes(Text + Part.Start, Part.Digits, Bytes + Part.Into, Part.Digits / 2));
  }
  // The first three fields are little-endian numbers; the text writes them most significant first.
  std::reverse(Bytes, Bytes + 4);
  std::reverse(Bytes + 4, Bytes + 6);
  std::reverse(Bytes + 6, Bytes + 8);
  // The text 12345678-9abc-def0-... is now 78 56 34 12, bc 9a, f0 de, and the last two groups keep
  // their text order. Guid is written only here, so a piece that fails to convert leaves it
  // untouched.
  CopyMem(&Guid, Bytes, sizeof(Guid));
  return EFI_SUCCESS;
}

EFI_STATUS OnFormOpen(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                      SECUREBOOT_CONFIGURATION& Config) {
  switch (Question) {
    case kSecureBootModeQuestion: {
      const auto SecureBoot = ReadByteVariable(EFI_SECURE_BOOT_MODE_NAME, kGlobalVariableGuid);
      // The error also keeps KeyEnrollCallback from writing Config back to the browser.
      if (!SecureBoot) return EFI_NOT_FOUND;
      HiiStoreString(Private.HiiHandle, Str::StateValue,
                     *SecureBoot == 1 ? u"Enabled" : u"Disabled");
      LoadConfigFromVariables(Private, Config);
      // From now on a retrieve of the mode question is answered with 0, until OnChanged sees the
      // user pick a mode.
      mRetrieveStandardMode = true;
      return EFI_SUCCESS;
    }
    case kPkOptionsGoto:
    case kKekOptionsGoto:
    case kDbOptionsGoto:
    case kDbxOptionsGoto:
    case kDbtOptionsGoto:
      // A file picked earlier is let go here, so that it can't be carried over into another
      // database's options.
      ReleaseChosenFile(*Private.ChosenFile);
      return EFI_SUCCESS;
    case kDeleteAllListsQuestion:
      Config.SignatureListCount = Private.ShownListCount;
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

void DropOwner(KEY_ENROLL_PRIVATE_DATA& Private) {
  // The pointer is cleared as the memory is freed, so a second call does nothing and
  // EnterDatabaseOptions knows to allocate again.
  if (Private.SignatureGUID != nullptr) ReleasePool(std::exchange(Private.SignatureGUID, nullptr));
}

// Entering a database's options: a fresh owner and an empty enrolment form.
EFI_STATUS EnterDatabaseOptions(KEY_ENROLL_PRIVATE_DATA& Private, SECUREBOOT_CONFIGURATION& Config,
                                EFI_FORM_ID EnrollForm) {
  ZeroMem(Config.SignatureGuid, sizeof(Config.SignatureGuid));
  if (Private.SignatureGUID == nullptr) {
    // The owner outlives this callback: OnChanged stores the parsed text in it, and the discard
    // questions free it. A new one is all zero until then.
    Private.SignatureGUID = static_cast<EFI_GUID*>(AllocZeroPool(sizeof(EFI_GUID)));
    // KeyEnrollCallback recognises this failure by the status together with the null pointer, and
    // reports it to the browser.
    if (Private.SignatureGUID == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  LoadConfigFromVariables(Private, Config);
  ClearEnrollPage(Private, EnrollForm, EnrollForm);
  return EFI_SUCCESS;
}

// Confirms a deletion on the dbx pages, and shows the lists as they now are.
EFI_STATUS ConfirmDbxDeletion(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                              SECUREBOOT_CONFIGURATION& Config) {
  const EFI_INPUT_KEY Key = ShowKeyEnrollPopUp({Question == kDeleteAllListsQuestion
                                                    ? u"Press 'Y' to delete signature list."
                                                    : u"Press 'Y' to delete signature data.",
                                                u"Press other key to cancel and exit."});
  if (Key.UnicodeChar == u'Y' || Key.UnicodeChar == u'y') {
    // "All data" means the list now shown, not the whole database; only the all-lists question
    // reaches beyond it.
    const DBX_DELETE_MODE Mode = Question == kDeleteAllListsQuestion  ? kDeleteAllLists
                                 : Question == kDeleteAllDataQuestion ? kDeleteShownList
                                                                      : kDeleteChecked;
    DeleteDbxSignatures(Private, Mode, Config.CheckedEntryCount);
  }
  // The page is rebuilt whether or not the user agreed, and the result of that is what the caller
  // gets.
  return BuildDbxListPage(Private);
}

void ToggleEntry(KEY_ENROLL_PRIVATE_DATA& Private, UINTN Index, SECUREBOOT_CONFIGURATION& Config) {
  // The browser reports only questions of the page shown, but an index is checked all the same.
  if (Private.EntryChecked == nullptr || Index >= Private.EntryCheckedCount) return;
  // Marks live in Private, while their count lives in the browser's Config, so the two must change
  // together. Flipping the low bit turns 0 into 1 and back.
  Private.EntryChecked[Index] ^= 1;
  if (Private.EntryChecked[Index] != 0) {
    ++Config.CheckedEntryCount;
  } else if (Config.CheckedEntryCount != 0) {
    // Config is all zero when the browser data could not be read, so the count can be 0 while
    // marks are still set. The test keeps it from dropping below zero.
    --Config.CheckedEntryCount;
  }
}

bool InRun(EFI_QUESTION_ID Question, EFI_QUESTION_ID Base) {
  // The end is exclusive: Base + kQuestionRunLength already belongs to whatever follows, so bases
  // must lie at least that far apart.
  return Question >= Base && Question < Base + kQuestionRunLength;
}

// A file chosen on an enrolment page; a dbx file is sorted out as soon as it is chosen.
std::optional<EFI_STATUS> OnFileChosen(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                                       SECUREBOOT_CONFIGURATION& Config, bool& SkipWriteBack) {
  switch (Question) {
    case kPkFileQuestion:
      ChooseFileForForm(kEnrollPkForm);
      return EFI_SUCCESS;
    case kKekFileQuestion:
      ChooseFileForForm(kEnrollKekForm);
      return EFI_SUCCESS;
    case kDbFileQuestion:
      ChooseFileForForm(kEnrollDbForm);
      return EFI_SUCCESS;
    case kDbtFileQuestion:
      ChooseFileForForm(kEnrollDbtForm);
      return EFI_SUCCESS;
    case kDbxFileQuestion:
      ChooseFileForForm(kEnrollDbxForm);
      // A null handle means that no file is open, and then there is nothing to classify.
      if (Private.ChosenFile->Handle != nullptr && !ClassifyDbxFile(Private, Config)) {
        // The status stays a success, so this flag is what keeps Config from reaching the browser
        // after a failed classification.
        SkipWriteBack = true;
      }
      return EFI_SUCCESS;
    default:
      return std::nullopt;
  }
}

// The chosen file enrolled into its database, or let go.
std::optional<EFI_STATUS> OnCommit(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                                   SECUREBOOT_CONFIGURATION& Config) {
  switch (Question) {
    case kCommitDb:
      // The pop-up and the returned status are the same whatever made the enrolment fail.
      if (EFI_ERROR(EnrollFileIntoImageDb(Private, EFI_IMAGE_SECURITY_DATABASE))) {
        ShowKeyEnrollPopUp(
            {u"ERROR: Unsupported file type!",
             u"Only supports DER-encoded X509 certificate and executable EFI image"});
        return EFI_UNSUPPORTED;
      }
      return EFI_SUCCESS;
    case kCommitDbt:
      if (EFI_ERROR(EnrollFileIntoImageDb(Private, EFI_IMAGE_SECURITY_DATABASE2))) {
        ShowKeyEnrollPopUp(
            {u"ERROR: Unsupported file type!", u"Only supports DER-encoded X509 certificate."});
        return EFI_UNSUPPORTED;
      }
      return EFI_SUCCESS;
    case kCommitDbx:
      // Unlike db and dbt, the dbx, PK and KEK enrolments pass on their own status, with no pop-up
      // from here.
      return EnrollIntoDbx(Private, Config);
    case kCommitPk:
      return EnrollPlatformKey(Private);
    case kCommitKek:
      return EnrollKeyExchangeKey(Private);
    case kDiscardDb:
    case kDiscardPk:
    case kDiscardKek:
    case kDiscardDbx:
    case kDiscardDbt:
      ReleaseChosenFile(*Private.ChosenFile);
      // The owner goes with the file, so the next visit to a database's options starts from a new
      // zero GUID.
      DropOwner(Private);
      return EFI_SUCCESS;
    default:
      return std::nullopt;
  }
}

// A page about to be shown, built from the databases as they are.
std::optional<EFI_STATUS> OnGoto(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                                 SECUREBOOT_CONFIGURATION& Config) {
  switch (Question) {
    case kDeleteDbGoto:
      return BuildDeletePage(Private, kDeleteDbPage);
    case kDeleteDbtGoto:
      return BuildDeletePage(Private, kDeleteDbtPage);
    case kDeleteKekGoto:
      return BuildDeletePage(Private, kDeleteKekPage);
    case kDeleteDbxGoto:
      Private.ListPageDatabase = kListDbx;
      return BuildDbxListPage(Private);
    case kPkOptionsGoto:
      // The PK has no owner question among those in OnChanged, so no owner is allocated and only
      // the form is cleared.
      ClearEnrollPage(Private, kEnrollPkForm, kEnrollPkForm);
      return EFI_SUCCESS;
    case kKekOptionsGoto:
      return EnterDatabaseOptions(Private, Config, kEnrollKekForm);
    case kDbOptionsGoto:
      return EnterDatabaseOptions(Private, Config, kEnrollDbForm);
    case kDbxOptionsGoto:
      return EnterDatabaseOptions(Private, Config, kEnrollDbxForm);
    case kDbtOptionsGoto:
      return EnterDatabaseOptions(Private, Config, kEnrollDbtForm);
    default:
      return std::nullopt;
  }
}

// The mode's checkbox, and the deletions that ask first.
std::optional<EFI_STATUS> OnSetting(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                                    const EFI_IFR_TYPE_VALUE& Value,
                                    SECUREBOOT_CONFIGURATION& Config) {
  switch (Question) {
    case kAttemptSecureBootQuestion:
      return ChangeAttemptSecureBoot(Value.u8);
    case kDeletePkQuestion:
      // Clearing the checkbox is accepted without doing anything. After a deletion, OnChanged
      // checks whether the key is really gone.
      return Value.b ? DeletePlatformKey() : EFI_SUCCESS;
    case kDeleteAllListsQuestion:
    case kDeleteAllDataQuestion:
    case kDeleteCheckedDataQuestion:
      return ConfirmDbxDeletion(Private, Question, Config);
    default:
      return std::nullopt;
  }
}

// One of the entries listed on a deletion page.
EFI_STATUS OnEntry(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                   SECUREBOOT_CONFIGURATION& Config) {
  // The offset from the base is the entry's index: base + 3 deletes entry 3 at once, without a
  // pop-up from here.
  if (InRun(Question, kKekEntryBase)) {
    return DeleteSignatureByIndex(Private, kDeleteKekPage, Question - kKekEntryBase);
  }
  if (InRun(Question, kDbEntryBase)) {
    return DeleteSignatureByIndex(Private, kDeleteDbPage, Question - kDbEntryBase);
  }
  if (InRun(Question, kDbtEntryBase)) {
    return DeleteSignatureByIndex(Private, kDeleteDbtPage, Question - kDbtEntryBase);
  }
  // The dbx pages work in two steps: choosing a list opens its entries, and choosing an entry only
  // marks it. Deletion waits for ConfirmDbxDeletion.
  if (InRun(Question, kDbxListBase)) return BuildDbxDataPage(Private, Question - kDbxListBase);
  if (InRun(Question, kDbxEntryBase)) ToggleEntry(Private, Question - kDbxEntryBase, Config);
  // A question that no handler knows ends here as a success.
  return EFI_SUCCESS;
}

EFI_STATUS OnChanging(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                      const EFI_IFR_TYPE_VALUE& Value, SECUREBOOT_CONFIGURATION& Config,
                      bool& SkipWriteBack) {
  // Each handler returns nullopt for a question that isn't its own, and the next one is tried. The
  // test is on the optional and not on the status inside, so EFI_SUCCESS, which is zero, ends the
  // chain just as an error does.
  if (const auto Status = OnFileChosen(Private, Question, Config, SkipWriteBack)) return *Status;
  if (const auto Status = OnCommit(Private, Question, Config)) return *Status;
  if (const auto Status = OnGoto(Private, Question, Config)) return *Status;
  if (const auto Status = OnSetting(Private, Question, Value, Config)) return *Status;
  return OnEntry(Private, Question, Config);
}

EFI_STATUS OnChanged(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                     SECUREBOOT_CONFIGURATION& Config, EFI_BROWSER_ACTION_REQUEST& Request) {
  switch (Question) {
    case kAttemptSecureBootQuestion:
      // AttemptSecureBoot reaches its variable through KeyEnrollRouteConfig, so the form is
      // applied at once instead of waiting for the user to save.
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return EFI_SUCCESS;
    case kSecureBootModeQuestion:
      // The user's choice now counts: a later retrieve leaves Value alone instead of overwriting
      // it with 0.
      mRetrieveStandardMode = false;
      return EFI_SUCCESS;
    case kDeletePkQuestion: {
      // The variable is read afresh because it shows the outcome: without a platform key the
      // firmware is in setup mode, so 1 means that the deletion took effect.
      const auto SetupMode = ReadByteVariable(EFI_SETUP_MODE_NAME, kGlobalVariableGuid);
      // A missing SetupMode counts as setup mode, just as in LoadConfigFromVariables.
      if (!SetupMode || *SetupMode == 1) {
        Config.DeletePk = 1;
        Config.PkEnrolled = 0;
        Request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      } else {
        // The key is still there, so the checkbox is cleared again and the page goes on showing a
        // key as enrolled.
        Config.DeletePk = 0;
        Config.PkEnrolled = 1;
        Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      }
      return EFI_SUCCESS;
    }
    case kKekGuidQuestion:
    case kDbGuidQuestion:
    case kDbxGuidQuestion:
    case kDbtGuidQuestion: {
      ASSERT_NOT_NULL(Private.SignatureGUID);
      if (Private.SignatureGUID == nullptr) return EFI_INVALID_PARAMETER;
      EFI_GUID Owner{};
      RETURN_IF_ERROR(ParseOwnerGuid(Config.SignatureGuid, Owner));
      *Private.SignatureGUID = Owner;
      if (Config.SignatureGuid[36] != 0) return EFI_INVALID_PARAMETER;
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return EFI_SUCCESS;
    }
    default:
      return EFI_SUCCESS;
  }
}

void OnFormClose(KEY_ENROLL_PRIVATE_DATA& Private, EFI_QUESTION_ID Question,
                 SECUREBOOT_CONFIGURATION& Config) {
  // Custom mode must not outlast the page, so closing puts both the variable and the browser's
  // copy back to standard mode.
  const auto Custom = ReadByteVariable(EFI_CUSTOM_MODE_NAME, kCustomModeVendorGuid);
  if (Custom && *Custom == CUSTOM_SECURE_BOOT_MODE) {
    Config.SecureBootMode = STANDARD_SECURE_BOOT_MODE;
    SetCustomMode(STANDARD_SECURE_BOOT_MODE);
  }
  if (Question == kDeleteAllDataQuestion) {
    // The marks and their count go together; a count left behind would speak of entries that are
    // no longer marked.
    FreeEntryChecked(Private);
    Config.CheckedEntryCount = 0;
  }
}

EFI_STATUS Dispatch(KEY_ENROLL_PRIVATE_DATA& Private, EFI_BROWSER_ACTION Action,
                    EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE& Value,
                    EFI_BROWSER_ACTION_REQUEST& Request, SECUREBOOT_CONFIGURATION& Config,
                    bool& SkipWriteBack) {
  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      return OnFormOpen(Private, Question, Config);
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (Question == kSecureBootModeQuestion && mRetrieveStandardMode) {
        // Zero is the value of standard mode, whatever the browser held before.
        Value.u8 = 0;
        return EFI_SUCCESS;
      }
      return EFI_UNSUPPORTED;
    case EFI_BROWSER_ACTION_CHANGING:
      return OnChanging(Private, Question, Value, Config, SkipWriteBack);
    case EFI_BROWSER_ACTION_CHANGED:
      return OnChanged(Private, Question, Config, Request);
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      OnFormClose(Private, Question, Config);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_DEFAULT_STANDARD:
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

// Only fields derived from variables, the clock, the chosen file or fixed defaults are set. The
// rest, such as SignatureGuid, DeletePk and the counts, keep the caller's values, so a caller with
// a new structure must zero it first.
void LoadConfigFromVariables(const KEY_ENROLL_PRIVATE_DATA& Private,
                             SECUREBOOT_CONFIGURATION& Config) {
  Config.AlwaysRevocation = 1;
  Config.SignatureFormat = kWholeX509;
  EFI_TIME Now{};
  gRT->GetTime(&Now, nullptr);  // A clock that fails leaves a zero date.
  Config.RevocationDate = {Now.Year, Now.Month, Now.Day};
  Config.RevocationTime = {Now.Hour, Now.Minute, 0};
  const ENROLL_FILE_CONTEXT* const File = Private.ChosenFile;
  // The kind is taken from the open file, so reloading Config halfway through an enrolment doesn't
  // lose it.
  Config.FileEnrollType = File != nullptr && File->Handle != nullptr ? File->Kind : kNoFile;
  Config.UserPresent = 1;
  // SetupMode 0 gives PkEnrolled 1 and InSetupMode 0. SetupMode 1, or no variable, gives
  // PkEnrolled 0 and InSetupMode 1.
  const auto SetupMode = ReadByteVariable(EFI_SETUP_MODE_NAME, kGlobalVariableGuid);
  Config.PkEnrolled = SetupMode && *SetupMode != 1 ? 1 : 0;
  Config.AttemptSecureBoot = 0;
  const auto Enable = ReadByteVariable(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid);
  if (SetupMode && *SetupMode == 0) {
    Config.InSetupMode = 0;
    // The stored wish for secure boot is shown only in user mode; in setup mode the box stays off
    // even if the variable says enabled.
    if (Enable && *Enable == SECURE_BOOT_ENABLE) Config.AttemptSecureBoot = 1;
  } else {
    Config.InSetupMode = 1;
  }
  Config.SecureBootMode = ReadByteVariable(EFI_CUSTOM_MODE_NAME, kCustomModeVendorGuid).value_or(0);
}

void ClearEnrollPage(const KEY_ENROLL_PRIVATE_DATA& Private, UINT16 LabelId, EFI_FORM_ID FormId) {
  const HiiFormUpdate Update{LabelId};
  if (!Update) return;
  // Nothing is added to the update before it is applied, and that is what empties the page.
  // Callers pass the same number as label and form.
  Update.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, FormId);
}

EFI_INPUT_KEY ShowKeyEnrollPopUp(std::initializer_list<const CHAR16*> Lines) {
  EFI_INPUT_KEY Key{};
  // ConfirmDbxDeletion decides by the key returned, while OnCommit ignores it and uses the box
  // only as a message.
  ShowPopUpLines(kPopUpAttribute, &Key, Lines);
  return Key;
}

EFI_STATUS EFIAPI KeyEnrollExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                         const CHAR16* Request, const CHAR16** Progress,
                                         EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  // A null request asks for the whole store, so there is no header to compare. Progress already
  // points at the start, which is where a mismatch is reported.
  if (Request != nullptr &&
      !HiiConfigHdrMatches(Request, kKeyEnrollFormSetGuid, kKeyEnrollStoreName)) {
    return EFI_NOT_FOUND;
  }
  // The private data is found from the address of its ConfigAccess member, so This must be the
  // protocol inside that structure and not a copy.
  const KEY_ENROLL_PRIVATE_DATA& Private = RecordOf<&KEY_ENROLL_PRIVATE_DATA::ConfigAccess>(This);
  SECUREBOOT_CONFIGURATION Config{};
  LoadConfigFromVariables(Private, Config);
  return HiiAnswerConfigRequest(kKeyEnrollFormSetGuid, kKeyEnrollStoreName, Private.DriverHandle,
                                BytesOf(Config), Request, Progress, Results);
}

EFI_STATUS EFIAPI KeyEnrollRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Configuration, const CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kKeyEnrollFormSetGuid, kKeyEnrollStoreName)) {
    return EFI_NOT_FOUND;
  }
  const KEY_ENROLL_PRIVATE_DATA& Private = RecordOf<&KEY_ENROLL_PRIVATE_DATA::ConfigAccess>(This);
  SECUREBOOT_CONFIGURATION Config{};
  // The string may name only some fields. Loading the variables first gives the others their
  // present values before ConfigToBlock writes over the named ones.
  LoadConfigFromVariables(Private, Config);
  // The browser's copy of InSetupMode may be older than the variables (just after "Delete Pk"):
  // the mode is judged by what the variables say.
  const bool InSetupMode = Config.InSetupMode != 0;
  UINTN Size = sizeof(Config);
  RETURN_IF_ERROR(gHiiConfigRouting->ConfigToBlock(
      gHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Config), &Size, Progress));
  // The attempt flag is the only setting saved here; keys and databases are changed directly in
  // the callback. In setup mode the flag is ignored and the call still succeeds.
  if (!InSetupMode) RETURN_IF_ERROR(SaveAttemptSecureBoot(Config.AttemptSecureBoot));
  *Progress = Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KeyEnrollCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Value == nullptr || ActionRequest == nullptr || This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  KEY_ENROLL_PRIVATE_DATA& Private = RecordOf<&KEY_ENROLL_PRIVATE_DATA::ConfigAccess>(This);
  const PoolPtr<SECUREBOOT_CONFIGURATION> Config = MakePool<SECUREBOOT_CONFIGURATION>();
  if (!Config) return EFI_OUT_OF_RESOURCES;
  ZeroMem(Config.Get(), sizeof(*Config));
  // If this fails, the dispatch still runs, on the zeroed structure, and the result is not sent
  // back.
  const bool HaveBrowserData = HiiGetBrowserDataBlock(&kKeyEnrollFormSetGuid, kKeyEnrollStoreName,
                                                      sizeof(*Config), Config.Get());
  bool SkipWriteBack = false;
  const EFI_STATUS Status =
      Dispatch(Private, Action, QuestionId, *Value, *ActionRequest, *Config, SkipWriteBack);
  // This failure is passed on because without an owner the database's options can't take a GUID;
  // OnChanged would refuse it.
  if (Status == EFI_OUT_OF_RESOURCES && Action == EFI_BROWSER_ACTION_CHANGING &&
      Private.SignatureGUID == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The browser's copy is replaced only if it was read in the first place. Otherwise the zeros
  // would wipe what the user has entered.
  if (!EFI_ERROR(Status) && HaveBrowserData && !SkipWriteBack) {
    HiiSetBrowserDataBlock(&kKeyEnrollFormSetGuid, kKeyEnrollStoreName, sizeof(*Config),
                           Config.Get());
  }
  // Other failures end as a success here; their effect is that the browser's data stays as it was.
  return EFI_SUCCESS;
}
