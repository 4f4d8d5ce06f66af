// The page's strings and forms.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "KeyEnroll.h"

namespace {

constexpr HiiText kEnglish[] = {
    {Str::FormSetTitle, u"Secure Boot Configuration"},
    {Str::FormSetHelp, u"Press <Enter> to select Secure Boot options."},
    {Str::StateLabel, u"Current Secure Boot State"},
    {Str::StateHelp, u"Whether the firmware enforces secure boot now."},
    {Str::Blank, u""},
    {Str::StateValue, u"Unknown"},
    {Str::AttemptSecureBoot, u"Attempt Secure Boot"},
    {Str::AttemptSecureBootHelp, u"Enforce secure boot once a platform key is enrolled."},
    {Str::SecureBootMode, u"Secure Boot Mode"},
    {Str::SecureBootModeHelp, u"Custom Mode lets the key databases be edited here."},
    {Str::StandardMode, u"Standard Mode"},
    {Str::CustomMode, u"Custom Mode"},
    {Str::CustomOptions, u"Custom Secure Boot Options"},
    {Str::CustomOptionsHelp, u"Enroll or delete PK, KEK, DB, DBX and DBT entries."},
    {Str::PkOptions, u"PK Options"},
    {Str::KekOptions, u"KEK Options"},
    {Str::DbOptions, u"DB Options"},
    {Str::DbxOptions, u"DBX Options"},
    {Str::DbtOptions, u"DBT Options"},
    {Str::EnrollPk, u"Enroll PK"},
    {Str::EnrollPkFile, u"Enroll PK Using File"},
    {Str::DeletePk, u"Delete Pk"},
    {Str::DeletePkHelp, u"Delete the platform key; secure boot is then off."},
    {Str::CommitExit, u"Commit Changes and Exit"},
    {Str::DiscardExit, u"Discard Changes and Exit"},
    {Str::EnrollKek, u"Enroll KEK"},
    {Str::EnrollKekFile, u"Enroll KEK using File"},
    {Str::DeleteKek, u"Delete KEK"},
    {Str::SignatureGuid, u"Signature GUID"},
    {Str::SignatureGuidHelp, u"The owner, as 11111111-2222-3333-4444-1234567890ab."},
    {Str::EnrollSignature, u"Enroll Signature"},
    {Str::EnrollSignatureFile, u"Enroll Signature Using File"},
    {Str::DeleteSignature, u"Delete Signature"},
    {Str::SignatureFormat, u"Signature Format"},
    {Str::X509Sha256, u"X509 CERT SHA256"},
    {Str::X509Sha384, u"X509 CERT SHA384"},
    {Str::X509Sha512, u"X509 CERT SHA512"},
    {Str::X509Cert, u"X509 CERT"},
    {Str::PeImageSha256, u"PE Image SHA256"},
    {Str::Authentication2, u"VARIABLE_AUTHENTICATION_2"},
    {Str::AlwaysRevocation, u"Always Revocation"},
    {Str::RevocationDate, u"  Revocation Date"},
    {Str::RevocationTime, u"  Revocation Time"},
    {Str::FileEnrollType, u"File Enroll Type"},
    {Str::DeleteSignatureList, u"Delete Signature List Form"},
    {Str::DeleteSignatureData, u"Delete Signature Data Form"},
    {Str::DeleteAllLists, u"Delete All Signature List"},
    {Str::DeleteAllData, u"Delete All Signature Data"},
    {Str::DeleteCheckedData, u"Delete Checked Signature Data"},
    {Str::ListPrompt, u"Signature List, Entry-%d"},
    {Str::ListHelp, u"List Type:\r\n  %s\r\n\r\nEntry Number:\r\n  %d"},
    {Str::DataPrompt, u"Signature Data, Entry-%d"},
    {Str::Rsa2048Help, u"RSA2048_SHA256_GUID"},
    {Str::X509Help, u"PKCS7_GUID"},
    {Str::Sha1Help, u"SHA1_GUID"},
    {Str::Sha256Help, u"SHA256_GUID"},
    {Str::X509Sha256Help, u"X509_SHA256_GUID"},
    {Str::X509Sha384Help, u"X509_SHA384_GUID"},
    {Str::X509Sha512Help, u"X509_SHA512_GUID"},
    {Str::Rsa2048Name, u"RSA2048_SHA256"},
    {Str::X509Name, u"X509"},
    {Str::Sha1Name, u"SHA1"},
    {Str::Sha256Name, u"SHA256"},
    {Str::X509Sha256Name, u"X509_SHA256"},
    {Str::X509Sha384Name, u"X509_SHA384"},
    {Str::X509Sha512Name, u"X509_SHA512"},
    {Str::UnknownName, u"UnKnown"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

using Ifr::kCallback;

constexpr Ifr::Field Stored(UINTN Offset) {
  return {kKeyEnrollStoreId, static_cast<UINT16>(Offset)};
}
#define KEY_ENROLL_FIELD(Name) Stored(offsetof(SECUREBOOT_CONFIGURATION, Name))

constexpr auto Called(EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, EFI_STRING_ID Help = Str::Blank,
                      UINT8 Flags = kCallback) {
  return Ifr::Question{Id, Prompt, Help, Flags};
}

constexpr auto PlainGoto(EFI_FORM_ID Target, EFI_QUESTION_ID Id, EFI_STRING_ID Prompt) {
  return Ifr::Goto(Target, {Id, Prompt, Str::Blank});
}

// The lines that every enrolment form ends with, below the chosen file's name.
constexpr auto CommitAndDiscard(EFI_QUESTION_ID Commit, EFI_QUESTION_ID Discard,
                                UINT8 CommitFlags = kCallback) {
  return Ifr::Group(
      Ifr::Goto(kOptionsForm, Called(Commit, Str::CommitExit, Str::Blank, CommitFlags)),
      Ifr::Goto(kOptionsForm, Called(Discard, Str::DiscardExit)));
}

constexpr auto OwnerGuid(EFI_QUESTION_ID Id) {
  return Ifr::String(
      {Id, Str::SignatureGuid, Str::SignatureGuidHelp, kCallback, KEY_ENROLL_FIELD(SignatureGuid)},
      36, 36);
}

constexpr auto FileArea(EFI_FORM_ID Form) {
  return Ifr::Group(Ifr::Label(Form), Ifr::Label(kIfrEndLabel));
}

constexpr auto Hidden(EFI_QUESTION_ID Id, UINTN Offset) {
  return Ifr::Numeric<UINT8>({Id, Str::Blank, Str::Blank, 0, Stored(Offset)}, {0, 255, 0});
}

}  // namespace

constinit const HiiPackages kKeyEnrollStrings = StringPackages<kLanguages>();

constinit const HiiPackages kKeyEnrollForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet(
      {kKeyEnrollFormSetGuid, Str::FormSetTitle, Str::FormSetHelp, kHiiPlatformSetupFormSetGuid},
      DefaultStores(),
      VarStore<SECUREBOOT_CONFIGURATION>(kKeyEnrollStoreId, kKeyEnrollFormSetGuid,
                                         kKeyEnrollStoreName),
      Form(kMainForm, Str::FormSetTitle, Text(Str::StateLabel, Str::StateHelp, Str::StateValue),
           GrayOutIf(!(Equals(kInSetupModeQuestion, 0) && Equals(kUserPresentQuestion, 1)),
                     CheckBox({kAttemptSecureBootQuestion, Str::AttemptSecureBoot,
                               Str::AttemptSecureBootHelp, kCallback | Ifr::kResetRequired,
                               KEY_ENROLL_FIELD(AttemptSecureBoot)})),
           OneOf({kSecureBootModeQuestion, Str::SecureBootMode, Str::SecureBootModeHelp, kCallback},
                 DefaultOption(Str::StandardMode, 0), Option(Str::CustomMode, 1)),
           SuppressIf(Equals(kSecureBootModeQuestion, 0),
                      GrayOutIf(!Equals(kUserPresentQuestion, 1),
                                Goto(kOptionsForm, {kCustomOptionsGoto, Str::CustomOptions,
                                                    Str::CustomOptionsHelp})))),
      Form(kOptionsForm, Str::CustomOptions, Goto(kPkForm, Called(kPkOptionsGoto, Str::PkOptions)),
           Goto(kKekForm, Called(kKekOptionsGoto, Str::KekOptions)),
           Goto(kDbForm, Called(kDbOptionsGoto, Str::DbOptions)),
           Goto(kDbxForm, Called(kDbxOptionsGoto, Str::DbxOptions)),
           Goto(kDbtForm, Called(kDbtOptionsGoto, Str::DbtOptions))),
      Form(kPkForm, Str::PkOptions,
           GrayOutIf(Equals(kPkEnrolledQuestion, 1),
                     PlainGoto(kEnrollPkForm, kEnrollPkGoto, Str::EnrollPk)),
           GrayOutIf(Equals(kInSetupModeQuestion, 1),
                     CheckBox({kDeletePkQuestion, Str::DeletePk, Str::DeletePkHelp,
                               kCallback | Ifr::kResetRequired, KEY_ENROLL_FIELD(DeletePk)}))),
      Form(kEnrollPkForm, Str::EnrollPk,
           Goto(kEnrollPkForm, Called(kPkFileQuestion, Str::EnrollPkFile)), FileArea(kEnrollPkForm),
           CommitAndDiscard(kCommitPk, kDiscardPk, kCallback | Ifr::kResetRequired)),
      Form(kKekForm, Str::KekOptions, PlainGoto(kEnrollKekForm, kEnrollKekGoto, Str::EnrollKek),
           Goto(kDeleteKekForm, Called(kDeleteKekGoto, Str::DeleteKek))),
      Form(kEnrollKekForm, Str::EnrollKek,
           Goto(kEnrollKekForm, Called(kKekFileQuestion, Str::EnrollKekFile)),
           FileArea(kEnrollKekForm), OwnerGuid(kKekGuidQuestion),
           CommitAndDiscard(kCommitKek, kDiscardKek)),
      Form(kDeleteKekForm, Str::DeleteKek, Label(kDeleteKekLabel), Label(kIfrEndLabel)),
      Form(kDbForm, Str::DbOptions, PlainGoto(kEnrollDbForm, kEnrollDbGoto, Str::EnrollSignature),
           Goto(kDeleteDbForm, Called(kDeleteDbGoto, Str::DeleteSignature))),
      Form(kEnrollDbForm, Str::EnrollSignature,
           Goto(kEnrollDbForm, Called(kDbFileQuestion, Str::EnrollSignatureFile)),
           FileArea(kEnrollDbForm), OwnerGuid(kDbGuidQuestion),
           CommitAndDiscard(kCommitDb, kDiscardDb)),
      Form(kDeleteDbForm, Str::DeleteSignature, Label(kDeleteDbLabel), Label(kIfrEndLabel)),
      Form(kDbxForm, Str::DbxOptions,
           PlainGoto(kEnrollDbxForm, kEnrollDbxGoto, Str::EnrollSignature),
           Goto(kDbxListForm, Called(kDeleteDbxGoto, Str::DeleteSignature))),
      Form(kEnrollDbxForm, Str::EnrollSignature,
           Goto(kEnrollDbxForm, Called(kDbxFileQuestion, Str::EnrollSignatureFile)),
           FileArea(kEnrollDbxForm),
           GrayOutIf(Equals(kFileEnrollTypeQuestion, kAuthenticatedFile),
                     OwnerGuid(kDbxGuidQuestion)),
           SuppressIf(
               !EqualsAny(kFileEnrollTypeQuestion, UINT16{kCertificateFile}),
               OneOf({kSignatureFormatQuestion, Str::SignatureFormat, Str::Blank, 0,
                      KEY_ENROLL_FIELD(SignatureFormat)},
                     DefaultOption(Str::X509Sha256, kX509Sha256),
                     Option(Str::X509Sha384, kX509Sha384), Option(Str::X509Sha512, kX509Sha512),
                     Option(Str::X509Cert, kWholeX509))),
           SuppressIf(!Equals(kFileEnrollTypeQuestion, kImageFile),
                      Text(Str::SignatureFormat, Str::Blank, Str::PeImageSha256)),
           SuppressIf(!Equals(kFileEnrollTypeQuestion, kAuthenticatedFile),
                      Text(Str::SignatureFormat, Str::Blank, Str::Authentication2)),
           SuppressIf(Equals(kSignatureFormatQuestion, kWholeX509),
                      CheckBox({kAlwaysRevocationQuestion, Str::AlwaysRevocation, Str::Blank, 0,
                                KEY_ENROLL_FIELD(AlwaysRevocation)}),
                      SuppressIf(Equals(kAlwaysRevocationQuestion, 1),
                                 Date({kRevocationDateQuestion, Str::RevocationDate, Str::Blank, 0,
                                       KEY_ENROLL_FIELD(RevocationDate)}),
                                 Time({kRevocationTimeQuestion, Str::RevocationTime, Str::Blank, 0,
                                       KEY_ENROLL_FIELD(RevocationTime)}))),
           CommitAndDiscard(kCommitDbx, kDiscardDbx)),
      Form(kDbtForm, Str::DbtOptions,
           PlainGoto(kEnrollDbtForm, kEnrollDbtGoto, Str::EnrollSignature),
           Goto(kDeleteDbtForm, Called(kDeleteDbtGoto, Str::DeleteSignature))),
      Form(kEnrollDbtForm, Str::EnrollSignature,
           Goto(kEnrollDbtForm, Called(kDbtFileQuestion, Str::EnrollSignatureFile)),
           FileArea(kEnrollDbtForm), OwnerGuid(kDbtGuidQuestion),
           CommitAndDiscard(kCommitDbt, kDiscardDbt),
           // What the conditions of the other forms read.
           DisableIf(
               Always(),
               Hidden(kFileEnrollTypeQuestion, offsetof(SECUREBOOT_CONFIGURATION, FileEnrollType)),
               Numeric<UINT32>({kCheckedEntryCountQuestion, Str::Blank, Str::Blank, 0,
                                KEY_ENROLL_FIELD(CheckedEntryCount)},
                               {0, UINT32_MAX, 0}),
               Numeric<UINT32>({kSignatureListCountQuestion, Str::Blank, Str::Blank, 0,
                                KEY_ENROLL_FIELD(SignatureListCount)},
                               {0, UINT32_MAX, 0}),
               Hidden(kInSetupModeQuestion, offsetof(SECUREBOOT_CONFIGURATION, InSetupMode)),
               Hidden(kPkEnrolledQuestion, offsetof(SECUREBOOT_CONFIGURATION, PkEnrolled)),
               Hidden(kUserPresentQuestion, offsetof(SECUREBOOT_CONFIGURATION, UserPresent)))),
      Form(kDeleteDbtForm, Str::DeleteSignature, Label(kDeleteDbtLabel), Label(kIfrEndLabel)),
      Form(kDbxListForm, Str::DeleteSignatureList,
           GrayOutIf(Equals(kSignatureListCountQuestion, 0), Label(kDeleteAllListsLabel),
                     Label(kIfrEndLabel)),
           Label(kDbxListLabel), Label(kIfrEndLabel)),
      Form(
          kDbxDataForm, Str::DeleteSignatureData,
          Goto(kDbxListForm, Called(kDeleteAllDataQuestion, Str::DeleteAllData)),
          GrayOutIf(Equals(kCheckedEntryCountQuestion, 0),
                    Goto(kDbxListForm, Called(kDeleteCheckedDataQuestion, Str::DeleteCheckedData))),
          Label(kDbxDataLabel), Label(kIfrEndLabel)));
});
