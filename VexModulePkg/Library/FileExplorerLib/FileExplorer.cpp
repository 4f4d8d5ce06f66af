// The file explorer's dialogue with the form browser.
#include <Library/DebugLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowser2.h>

#include "Menu.h"
#include "Page.h"

namespace Explorer {
namespace {

// Each menu has question ids of its own, so that the display does not take it for the last one.
constexpr UINT16 kQuestionIdStep = 200;
constexpr UINT16 kMenuIndexMask = kMenuEntryFlag - 1;

// One call of BrowseForFile.
struct Browse {
  ChooseFileHandler ChooseHandler;
  PoolString FileType;
  MENU_OPTION Menu;
  UINT16 QuestionIdOffset = 0;
  PoolDevicePath RetDevicePath;
  PoolString NewFileName;
  PoolString NewFolderName;
};

constinit HiiPage mPage;
constinit EFI_FORM_BROWSER2_PROTOCOL* mFormBrowser = nullptr;
constinit Browse* mBrowse = nullptr;
constinit EFI_QUESTION_ID mNewFileLink = kFirstNewFileLink;
constinit EFI_QUESTION_ID mNewFolderLink = kFirstNewFolderLink;

EFI_STATUS UpdateFileExplorerPage(Browse& State) {
  const HiiFormUpdate Update{kMenuLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  State.QuestionIdOffset += kQuestionIdStep;

  const PoolVector<MENU_ENTRY>& Entries = State.Menu.Entries;
  if (!Entries.empty() && !Entries[0].IsRoot()) {
    HiiAppendGotoOpCode(*Update, kNewFileForm,
                        {mNewFileLink++, Str::NewFile, Str::NewFileHelp, Ifr::kCallback});
    HiiAppendGotoOpCode(*Update, kNewFolderForm,
                        {mNewFolderLink++, Str::NewFolder, Str::NewFolderHelp, Ifr::kCallback});
    HiiAppend(*Update, Ifr::Text(Str::Blank, Str::Blank));
  }
  for (UINT16 Number = State.QuestionIdOffset; const MENU_ENTRY& Entry : Entries) {
    const auto Id = static_cast<EFI_QUESTION_ID>(kMenuEntryFlag | Number++);
    const Ifr::Question Question{Id, Entry.DisplayString, Str::Blank, Ifr::kCallback};
    if (Entry.IsDir) {
      HiiAppendGotoOpCode(*Update, kMenuForm, Question);
    } else {
      HiiAppendActionOpCode(*Update, Question);
    }
  }
  return Update.Apply(mPage.HiiHandle, kFormSetGuid, kMenuForm);
}

const MENU_ENTRY& GetMenuEntry(const Browse& State, EFI_QUESTION_ID QuestionId) {
  const UINTN Index = (QuestionId - State.QuestionIdOffset) & kMenuIndexMask;
  ASSERT(Index < State.Menu.Entries.size());
  return State.Menu.Entries[Index];
}

EFI_STATUS RememberSelectedFile(Browse& State, const MENU_ENTRY& Entry) {
  State.RetDevicePath = BuildFileDevicePath(Entry.DeviceHandle, Entry.FileName.CStr());
  return State.RetDevicePath ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The old menu goes only once the new one is whole: after a failure the page still shows it.
EFI_STATUS Enter(Browse& State, const MENU_ENTRY& Entry) {
  if (!Entry.IsDir) return RememberSelectedFile(State, Entry);
  MENU_OPTION Listing;
  RETURN_IF_ERROR(ListDirectory(mPage.HiiHandle, State.Menu, Entry, State.FileType, Listing));
  RETURN_IF_ERROR(RememberSelectedFile(State, Entry));
  State.Menu = std::move(Listing);
  return UpdateFileExplorerPage(State);
}

EFI_STATUS TakeName(EFI_STRING_ID Typed, PoolString& Name) {
  PoolString Text = HiiFetchString(mPage.HiiHandle, Typed);
  if (!Text) return EFI_INVALID_PARAMETER;
  if (Text.Length() <= kMaxNameLength) Name = std::move(Text);
  return EFI_SUCCESS;
}

EFI_STATUS OnChanged(Browse& State, EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE& Value,
                     EFI_BROWSER_ACTION_REQUEST& Request) {
  const bool IsFile = QuestionId < kFolderName;
  PoolString& Name = IsFile ? State.NewFileName : State.NewFolderName;
  switch (QuestionId) {
    case kFileName:
    case kFolderName:
      return TakeName(Value.string, Name);
    case kCreateFile:
    case kCreateFolder:
      Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      if (Name.IsEmpty()) return EFI_SUCCESS;
      return CreateNewFileOrFolder(State.Menu, std::exchange(Name, {}), IsFile,
                                   State.RetDevicePath);
    case kDiscardFile:
    case kDiscardFolder:
      Name.Reset();
      Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    default:
      if ((QuestionId & kMenuEntryFlag) == 0) return EFI_SUCCESS;
      RETURN_IF_ERROR(RememberSelectedFile(State, GetMenuEntry(State, QuestionId)));
      if (State.ChooseHandler == nullptr || State.ChooseHandler(State.RetDevicePath.Get())) {
        Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      }
      return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI FileExplorerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                       EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                       UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                       EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  if (mBrowse == nullptr) return EFI_NOT_READY;
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
    return OnChanged(*mBrowse, QuestionId, *Value, *ActionRequest);
  }
  if ((QuestionId & kMenuEntryFlag) == 0) return EFI_SUCCESS;
  return Enter(*mBrowse, GetMenuEntry(*mBrowse, QuestionId));
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    NoVarstoreExtractConfig, NoVarstoreRouteConfig, FileExplorerCallback};

}  // namespace
}  // namespace Explorer

using namespace Explorer;

EFI_STATUS BrowseForFile(const EFI_FILE_PROTOCOL* /*RootDirectory*/, const CHAR16* FileType,
                         ChooseFileHandler ChooseHandler, PoolDevicePath& File) {
  File.Reset();
  if (mPage.HiiHandle == nullptr) return EFI_NOT_READY;
  Browse State{.ChooseHandler = ChooseHandler};
  if (FileType != nullptr) {
    State.FileType = PoolString::CopyOf(FileType);
    ASSERT_NOT_NULL(State.FileType);
    StrToLowerInPlace(State.FileType);
  }
  RETURN_IF_ERROR(ListVolumes(mPage.HiiHandle, State.Menu));
  RETURN_IF_ERROR(UpdateFileExplorerPage(State));

  // A handler may show pages from which the user starts the explorer again.
  Browse* const Outer = std::exchange(mBrowse, &State);
  mFormBrowser->SendForm(mFormBrowser, &mPage.HiiHandle, 1, &kFormSetGuid, 0, nullptr, nullptr);
  mBrowse = Outer;
  if (Outer != nullptr) UpdateFileExplorerPage(*Outer);
  File = std::move(State.RetDevicePath);
  return EFI_SUCCESS;
}

// The path holds the image's file GUID, since every image with an explorer publishes its own.
EFI_STATUS FileExplorerLibConstructor() {
  const EFI_STATUS Status =
      mPage.Publish(gImageFileGuid, mConfigAccess, kFormSetGuid, {kStrings, kForms});
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  ASSERT_EFI_ERROR(Status);
  ASSERT_SUCCEEDS(LocateProtocol(mFormBrowser));
  return EFI_SUCCESS;
}

void FileExplorerLibDestructor() { ASSERT_SUCCEEDS(mPage.Withdraw()); }

LIBRARY_CONSTRUCTOR(Module, FileExplorerLibConstructor, FileExplorerLibDestructor);
