// The frame of a page, its footer with the key help, and the status marks.
#include <algorithm>

#include <Guid/IfrExtension.h>
#include <Library/DebugLib.h>
#include <Library/DisplayFrameLib.h>
#include <Library/HiiWalk.h>
#include <Support/PoolPtr.h>

EFI_SCREEN_DESCRIPTOR gScreenArea;
EFI_SCREEN_DESCRIPTOR gStatementArea;
UINTN gFooterRows;
FormClass gFormClass = FormClass::PlatformSetup;
bool gClearScreenPending = true;

namespace {

constexpr EFI_GUID kFrontPageFormSetGuid = "9E0C30BC-3F06-4BA6-8288-09179B855DBE"_guid;
constexpr UINTN kHotKeysPerRow = 3;
constexpr UINTN kFooterBaseRows = 4;
constexpr UINTN kBannerRows = 6;
constexpr UINTN kBannerColumns = 3;
constexpr UINTN kTitleRows = 3;
// A form's own area must leave room for this many menu rows beyond the footer.
constexpr UINTN kMinimumMenuRows = 10;
constexpr UINTN kMinimumColumns = 3;

// The front page's banner: string ids by row and alignment. Made by the first banner opcode.
using BannerTable = EFI_STRING_ID[kBannerRows][kBannerColumns];
BannerTable* mBannerData = nullptr;

void ScanGuidedOpCode(const EFI_IFR_OP_HEADER& OpCode) {
  if (const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP)) {
    if (FormSet->Guid == kFrontPageFormSetGuid ||
        FormSetHasClass(*FormSet, kFrontPageFormSetGuid)) {
      gFormClass = FormClass::FrontPage;
    }
    return;
  }
  const auto* Extension = IfrCast<IFR_EXTENSION>(OpCode, EFI_IFR_GUID_OP);
  if (Extension == nullptr || Extension->Guid != kIfrExtensionGuid) return;
  if (const auto* Banner = IfrCast<IFR_BANNER>(OpCode);
      Banner != nullptr && Banner->ExtendOpCode == IfrExtension::Banner) {
    if (gFormClass != FormClass::FrontPage) return;
    if (mBannerData == nullptr) {
      mBannerData = static_cast<BannerTable*>(AllocZeroPool(sizeof(BannerTable)));
      ASSERT_TEXT(mBannerData != nullptr, "gBannerData != ((void *) 0)");
      if (mBannerData == nullptr) return;
    }
    const UINT16 Line = Banner->LineNumber;
    const auto Alignment = static_cast<UINTN>(Banner->Alignment);
    if (Line < kBannerRows && Alignment < kBannerColumns) {
      (*mBannerData)[Line][Alignment] = Banner->Title;
    }
  } else if (const auto* Class = IfrCast<IFR_CLASS>(OpCode);
             Class != nullptr && Class->ExtendOpCode == IfrExtension::SubClass &&
             Class->Value == kIfrFrontPageSubClass) {
    gFormClass = FormClass::FrontPage;
  }
}

void ScanStatements(const DisplayStatementList& Statements) {
  for (const DISPLAY_STATEMENT& Statement : Statements) {
    ASSERT_TEXT(Statement.Signature == DISPLAY_STATEMENT::kSignature, "CR has Bad Signature");
    ScanGuidedOpCode(*Statement.OpCode);
    for (const DISPLAY_STATEMENT& Nested : Statement.NestStatementList) {
      ScanGuidedOpCode(*Nested.OpCode);
    }
  }
}

// A row of U+2500 between two corners.
void DrawRule(UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  DrawCharAt(Area.LeftColumn, Row, LeftCorner);
  for (UINTN Column = Area.LeftColumn + 1; Column + 1 < Area.RightColumn; ++Column) {
    DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt(Area.RightColumn - 1, Row, RightCorner);
}

void DrawBanner(const DISPLAY_FORM& Form) {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  FillArea(Area.LeftColumn, Area.RightColumn, Area.TopRow, Area.TopRow + kBannerRows - 1,
           Colour::Subtitle);
  const UINTN Width = Area.RightColumn - Area.LeftColumn;
  const UINTN Columns[kBannerColumns] = {Area.LeftColumn + 1, Area.LeftColumn + Width / 3,
                                         Area.LeftColumn + Width * 2 / 3};
  for (UINTN Row = 0; Row < kBannerRows && mBannerData != nullptr; ++Row) {
    for (UINTN Column = 0; Column < kBannerColumns; ++Column) {
      const EFI_STRING_ID Id = (*mBannerData)[Row][Column];
      if (Id == 0) continue;
      SetAttribute(Colour::Subtitle);
      DrawTextAt(Columns[Column], Area.TopRow + Row, GetLibraryString(Id, Form.HiiHandle));
    }
  }
  FillArea(Area.LeftColumn, Area.RightColumn, Area.BottomRow - gFooterRows - 1, Area.BottomRow - 2,
           Colour::KeyHelp);
}

void DrawTitleAndFooterBoxes(const DISPLAY_FORM& Form) {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  SetAttribute(Colour::Title);
  DrawRule(Area.TopRow, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  DrawCharAt(Area.LeftColumn, Area.TopRow + 1, BOXDRAW_VERTICAL);
  DrawCharAt(Area.RightColumn - 1, Area.TopRow + 1, BOXDRAW_VERTICAL);
  const PoolString Title = GetLibraryString(Form.FormTitle, Form.HiiHandle);
  // Half of GetStringWidth is one more than the title's columns, which is how titles are placed.
  const UINTN Span = Area.LeftColumn + Area.RightColumn;
  const UINTN HalfWidth = std::min(Span, GetStringWidth(Title) / 2);
  const UINTN TitleColumn =
      std::clamp((Span - HalfWidth) / 2, Area.LeftColumn + 1, Area.RightColumn - 1);
  DrawTextInWidth(Area.LeftColumn + 1, Area.TopRow + 1, u"", TitleColumn - Area.LeftColumn - 1);
  DrawTextInWidth(TitleColumn, Area.TopRow + 1, Title, Area.RightColumn - TitleColumn - 1);
  DrawRule(Area.TopRow + 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);

  DrawRule(Area.BottomRow - gFooterRows - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  // The key help of the last form, such as an editor's hint, must not stay behind.
  FillArea(Area.LeftColumn + 1, Area.RightColumn - 1, Area.BottomRow - gFooterRows,
           Area.BottomRow - 3, Colour::KeyHelp);
  SetAttribute(Colour::Title);
  for (UINTN Row = Area.BottomRow - gFooterRows; Row + 3 <= Area.BottomRow; ++Row) {
    DrawCharAt(Area.LeftColumn, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Area.RightColumn - 1, Row, BOXDRAW_VERTICAL);
  }
  DrawRule(Area.BottomRow - 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// A screen area of the form's own must lie on the console and leave room for a menu.
bool FitsScreen(const EFI_SCREEN_DESCRIPTOR& Wanted, UINTN Columns, UINTN Rows) {
  return Wanted.RightColumn <= Columns && Wanted.BottomRow <= Rows &&
         Wanted.LeftColumn < Wanted.RightColumn && Wanted.TopRow < Wanted.BottomRow &&
         Wanted.RightColumn - Wanted.LeftColumn >= kMinimumColumns &&
         Wanted.BottomRow - Wanted.TopRow > gFooterRows + kMinimumMenuRows;
}

}  // namespace

EFI_STATUS DrawPageFrame(const DISPLAY_FORM& Form) {
  gFooterRows = Form.HotKeyListHead.Count() / kHotKeysPerRow + kFooterBaseRows;
  UINTN Columns = 0;
  UINTN Rows = 0;
  QueryScreenSize(Columns, Rows);
  gScreenArea = {0, Columns, 0, Rows};
  if (Form.ScreenArea != nullptr) {
    if (!FitsScreen(*Form.ScreenArea, Columns, Rows)) return EFI_INVALID_PARAMETER;
    gScreenArea = *Form.ScreenArea;
  }

  gFormClass = FormClass::PlatformSetup;
  ScanStatements(Form.StatementListOutsideForm);
  ScanStatements(Form.StatementListHead);
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN HeadRows = gFormClass == FormClass::FrontPage ? kBannerRows : kTitleRows;
  gStatementArea = {Area.LeftColumn, Area.RightColumn, Area.TopRow + HeadRows,
                    Area.BottomRow - gFooterRows - 1};

  const bool IsModal = (Form.Attribute & DISPLAY_MODAL) != 0;
  if (gClearScreenPending || IsModal) {
    SetAttribute(Colour::KeyHelp);
    FillArea(0, Area.RightColumn, 0, Area.BottomRow, Colour::Blank);
    gClearScreenPending = false;
  }
  if (IsModal) return EFI_SUCCESS;
  if (gFormClass == FormClass::FrontPage) {
    DrawBanner(Form);
  } else {
    DrawTitleAndFooterBoxes(Form);
  }
  SetStatusFlag(StatusMark::Changed, Form.SettingChanged);
  return EFI_SUCCESS;
}

void SetStatusFlag(StatusMark Mark, bool Set) {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN Third = (Area.RightColumn - Area.LeftColumn) / 3;
  const bool IsChanged = Mark == StatusMark::Changed;
  const UINTN Column = Area.LeftColumn + (IsChanged ? 2 * Third : Third);
  const CHAR16* Text =
      DisplayString(IsChanged ? DisplayText::ConfigurationChanged : DisplayText::InputError);
  const UINTN SavedAttribute = CurrentAttribute();
  if (Set) {
    SetAttribute(IsChanged ? Colour::Changed : Colour::InputError);
    DrawTextAt(Column, Area.BottomRow - 1, Text);
  } else {
    SetAttribute(Colour::Blank);
    DrawTextInWidth(Column, Area.BottomRow - 1, u"", DisplayColumns(Text));
  }
  SetAttribute(SavedAttribute);
}
