// The front page: the language question, the list of front-page form sets, and its callback.
#include "FrontPage.h"

#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiWalk.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowser2.h>

namespace FrontDesk {

EFI_HII_HANDLE gStringPackHandle = nullptr;
HiiPage gFrontPage;

namespace {

constexpr CHAR8 kDefaultLanguageCodes[] = "en;fr;en-US;fr-FR";

// The supported codes and, once built, the string that names each of them on this page.
PoolAsciiString mLanguageCodes;
PoolVector<EFI_STRING_ID> mLanguageTokens;
UINT8 mCurrentLanguage = 0;

struct LISTED_FORM_SET {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  EFI_STRING_ID DevicePath;
  EFI_GUID FormSet;
};

// The language codes of the platform, or the four that this page carries.
void ReadLanguageCodes() {
  PoolBytes Codes;
  if (!EFI_ERROR(GetGlobalVariableAllocated(EFI_PLATFORM_LANG_CODES_VARIABLE_NAME, Codes)) &&
      !Codes.empty()) {
    const std::string_view Text{reinterpret_cast<const CHAR8*>(Codes.data()), Codes.size()};
    mLanguageCodes = PoolAsciiString::CopyOf(Text.substr(0, Text.find('\0')));
  } else {
    mLanguageCodes = PoolAsciiString::CopyOf(kDefaultLanguageCodes);
  }
  ASSERT_NOT_NULL(mLanguageCodes);
}

PoolAsciiString ReadPlatformLanguage() {
  PoolBytes Value;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_PLATFORM_LANG_VARIABLE_NAME, Value))) return {};
  const std::string_view Text{reinterpret_cast<const CHAR8*>(Value.data()), Value.size()};
  return PoolAsciiString::CopyOf(Text.substr(0, Text.find('\0')));
}

// A language whose package lacks a name is shown by its code.
PoolString LanguageName(const CHAR8* Code) {
  PoolString Name = HiiFetchStringIn(gFrontPage.HiiHandle, kLanguageNameStringId, Code);
  if (Name) return Name;
  ASSERT_SUCCEEDS(Name.Reserve(AsciiStrLen(Code)));
  for (const CHAR8* Character = Code; *Character != '\0'; ++Character) {
    ASSERT_SUCCEEDS(Name.Append(static_cast<CHAR16>(*Character)));
  }
  return Name;
}

void BuildLanguageTokens() {
  if (!mLanguageTokens.empty()) return;
  PoolAsciiString Code;
  for (const CHAR8* List = mLanguageCodes.CStr(); *List != '\0';) {
    NextLanguageCode(List, Code);
    const PoolString Name = LanguageName(Code.CStr());
    ASSERT_SUCCEEDS(mLanguageTokens.Append(HiiStoreString(gFrontPage.HiiHandle, 0, Name.CStr())));
  }
}

void AppendLanguageQuestion(OPCODE_HANDLE& Form) {
  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  ASSERT_NOT_NULL(Options);
  ReadLanguageCodes();
  const PoolAsciiString Platform = ReadPlatformLanguage();
  BuildLanguageTokens();
  PoolAsciiString Code;
  UINT8 Index = 0;
  for (const CHAR8* List = mLanguageCodes.CStr(); *List != '\0' && Index < mLanguageTokens.size();
       ++Index) {
    NextLanguageCode(List, Code);
    UINT8 Flags = 0;
    if (Platform && Platform.View() == Code.View()) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      mCurrentLanguage = Index;
    }
    HiiAppendOneOfOptionOpCode(*Options, mLanguageTokens[Index], Flags, EFI_IFR_TYPE_NUM_SIZE_8,
                               Index);
  }
  HiiAppendOneOfOpCode(Form, {kLanguage, Str::SelectLanguage, Str::LanguageHelp, Ifr::kCallback},
                       EFI_IFR_NUMERIC_SIZE_1, *Options);
}

// A text of List, or "Missing String" from the application's package.
EFI_STRING_ID CopyFormSetString(EFI_HII_HANDLE List, EFI_STRING_ID Id) {
  PoolString Text = HiiFetchString(List, Id);
  if (!Text) Text = HiiFetchString(gStringPackHandle, Str::MissingString);
  ASSERT_NOT_NULL(Text);
  return HiiStoreString(gFrontPage.HiiHandle, 0, Text.CStr());
}

PoolVector<LISTED_FORM_SET> ListFrontPageFormSets() {
  PoolVector<LISTED_FORM_SET> Listed;
  for (const EFI_HII_HANDLE List : HiiGetAllHandles()) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSet{};
    if (!FindFormSetByClassGuid(List, kFrontPageClassGuid, Title, Help, FormSet)) continue;
    const PoolString Path = GetHiiHandleDevicePathText(List);
    ASSERT_SUCCEEDS(
        Listed.Append({.Prompt = CopyFormSetString(List, Title),
                       .Help = CopyFormSetString(List, Help),
                       .DevicePath = Path ? HiiStoreString(gFrontPage.HiiHandle, 0, Path.CStr())
                                          : EFI_STRING_ID{0},
                       .FormSet = FormSet}));
  }
  return Listed;
}

}  // namespace

void NextLanguageCode(const CHAR8*& List, PoolAsciiString& Code) {
  ASSERT_NOT_NULL(List);
  const std::string_view Rest{List};
  const UINTN Length = std::min(Rest.find(';'), Rest.size());
  ASSERT_SUCCEEDS(Code.Assign(Rest.substr(0, Length)));
  List += Length < Rest.size() ? Length + 1 : Length;
}

bool FindFormSetByClassGuid(EFI_HII_HANDLE HiiHandle, const EFI_GUID& Class, EFI_STRING_ID& Title,
                            EFI_STRING_ID& Help, EFI_GUID& FormSetGuid) {
  PoolBytes OpCodes;
  if (EFI_ERROR(HiiGetFormSetOpCodes(HiiHandle, OpCodes))) return false;
  bool Found = false;
  for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{{OpCodes.data(), OpCodes.size()}}) {
    const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
    if (FormSet == nullptr || !FormSetHasClass(*FormSet, Class)) continue;
    Title = FormSet->FormSetTitle;
    Help = FormSet->Help;
    FormSetGuid = FormSet->Guid;
    Found = true;
  }
  return Found;
}

PoolString GetHiiHandleDevicePathText(EFI_HII_HANDLE HiiHandle) {
  ASSERT_NOT_NULL(HiiHandle);
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, HiiHandle, &Driver))) return {};
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Driver);
  return Path != nullptr ? DevicePathAsText(Path, false, false) : PoolString{};
}

void BuildFrontPageForm() {
  HiiFormUpdate Update{kDynamicLabel};
  ASSERT(static_cast<bool>(Update));
  AppendLanguageQuestion(*Update);
  HiiAppendSubtitleOpCode(*Update, Str::EmptyLine);
  const PoolVector<LISTED_FORM_SET> Listed = ListFrontPageFormSets();
  for (UINTN Index = 0; Index < Listed.size(); ++Index) {
    const LISTED_FORM_SET& Entry = Listed[Index];
    HiiAppendGotoFormSetOpCode(
        *Update,
        {.QuestionId = 0,
         .FormId = 0,
         .FormSetGuid = Entry.FormSet,
         .DevicePath = Entry.DevicePath},
        {static_cast<EFI_QUESTION_ID>(kFirstFormSetLink + Index), Entry.Prompt, Entry.Help});
  }
  HiiAppendSubtitleOpCode(*Update, Str::EmptyLine);
  HiiAppendActionOpCode(*Update, {kContinue, Str::Continue, Str::Continue, Ifr::kCallback});
  HiiAppendActionOpCode(*Update, {kReset, Str::Reset, Str::Reset, Ifr::kCallback});
  ASSERT_SUCCEEDS(Update.Apply(gFrontPage.HiiHandle, kFormSetGuid, kFrontPageForm));
}

namespace {

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {NoVarstoreExtractConfig,
                                                          NoVarstoreRouteConfig, FrontPageCallback};

// Writes the code at Position of the list as "PlatformLang".
EFI_STATUS ChooseLanguage(UINT8 Position) {
  PoolAsciiString Code;
  UINT8 Index = 0;
  for (const CHAR8* List = mLanguageCodes.CStr(); *List != '\0'; ++Index) {
    NextLanguageCode(List, Code);
    if (Index != Position) continue;
    mCurrentLanguage = Position;
    const EFI_STATUS Status =
        gRT->SetVariable(EFI_PLATFORM_LANG_VARIABLE_NAME, &kGlobalVariableGuid, kVariableNvBsRt,
                         Code.Length() + 1, Code.CStr());
    return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  ASSERT(!"the chosen language is not listed");
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FrontPageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (QuestionId < kContinue || QuestionId > kLanguage) return EFI_UNSUPPORTED;
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (QuestionId != kLanguage || Value == nullptr) return EFI_UNSUPPORTED;
    Value->u8 = mCurrentLanguage;
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  switch (QuestionId) {
    case kReset:
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return EFI_SUCCESS;
    case kLanguage:
      return ChooseLanguage(Value->u8);
    default:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
  }
}

EFI_STATUS SetUpFrontPage() {
  if (LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>() == nullptr) return EFI_NOT_FOUND;
  ASSERT_SUCCEEDS(gFrontPage.Publish(kVendorGuid, mConfigAccess, kFormSetGuid, {kForms, kStrings}));
  UpdateBannerStrings();
  BuildFrontPageForm();
  return EFI_SUCCESS;
}

void TakeDownFrontPage() { ASSERT_SUCCEEDS(gFrontPage.Withdraw()); }

}  // namespace FrontDesk
