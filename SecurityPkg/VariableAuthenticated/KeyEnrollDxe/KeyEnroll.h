// The key enrolment driver: a setup page that enrols and deletes the entries of PK, KEK, db, dbx
// and dbt from files, and switches secure boot on or off. Every write to a key database is a
// time-based authenticated write without a signature, which the variable services take because
// custom mode is switched on first.
#pragma once

#include <Guid/ImageAuthentication.h>
#include <IndustryStandard/PeImage.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>
#include <Uefi/Time.h>

inline constexpr EFI_GUID kKeyEnrollFormSetGuid = "5DAF50A5-EA81-4DE2-8F9B-CABDA9CF5C14"_guid;
// The record lies on the image handle under this GUID.
inline constexpr EFI_GUID kKeyEnrollDriverGuid = "F0E6A44F-7195-41C3-AC64-54F202CD0A21"_guid;
inline constexpr CHAR16 kKeyEnrollStoreName[] = u"SECUREBOOT_CONFIGURATION";
inline constexpr EFI_VARSTORE_ID kKeyEnrollStoreId = 1;

// The page's forms.
enum : EFI_FORM_ID {
  kMainForm = 1,
  kOptionsForm = 2,
  kPkForm = 3,
  kKekForm = 4,
  kDbForm = 5,
  kDbxForm = 6,
  kEnrollPkForm = 7,
  kEnrollKekForm = 9,
  kDeleteKekForm = 10,
  kEnrollDbForm = 11,
  kDeleteDbForm = 12,
  kEnrollDbxForm = 13,
  kDbtForm = 20,
  kEnrollDbtForm = 21,
  kDeleteDbtForm = 22,
  kDbxListForm = 23,
  kDbxDataForm = 24,
};

// Its questions.
enum : EFI_QUESTION_ID {
  kEnrollKekGoto = 0x0001,
  kEnrollDbGoto = 0x0002,
  kEnrollDbxGoto = 0x0003,
  kEnrollDbtGoto = 0x0004,
  kSignatureFormatQuestion = 0x0005,
  kAlwaysRevocationQuestion = 0x0006,
  kPkFileQuestion = 0x0007,
  kRevocationDateQuestion = 0x0008,
  kKekFileQuestion = 0x0009,
  kRevocationTimeQuestion = 0x000A,
  kDbFileQuestion = 0x000B,
  kDeleteDbGoto = 0x000C,
  kDbxFileQuestion = 0x000D,
  kFileEnrollTypeQuestion = 0x000E,
  kCheckedEntryCountQuestion = 0x000F,
  kSignatureListCountQuestion = 0x0010,
  kInSetupModeQuestion = 0x0011,
  kPkEnrolledQuestion = 0x0012,
  kUserPresentQuestion = 0x0013,
  kDbtFileQuestion = 0x0015,
  kDeleteDbtGoto = 0x0016,
  kAttemptSecureBootQuestion = 0x1000,
  kSecureBootModeQuestion = 0x1001,
  kCommitDb = 0x1002,
  kDiscardDb = 0x1003,
  kCommitPk = 0x1004,
  kDiscardPk = 0x1005,
  kCommitKek = 0x1008,
  kDiscardKek = 0x1009,
  kCommitDbx = 0x100A,
  kDiscardDbx = 0x100B,
  kCommitDbt = 0x100D,
  kDiscardDbt = 0x100E,
  kDeleteDbxGoto = 0x100F,
  kCustomOptionsGoto = 0x1100,
  kPkOptionsGoto = 0x1101,
  kKekOptionsGoto = 0x1102,
  kDbOptionsGoto = 0x1103,
  kDbxOptionsGoto = 0x1104,
  kDeletePkQuestion = 0x1105,
  kEnrollPkGoto = 0x1106,
  kDeleteKekGoto = 0x1108,
  kKekGuidQuestion = 0x110A,
  kDbGuidQuestion = 0x110B,
  kDbxGuidQuestion = 0x110C,
  kDbtOptionsGoto = 0x110D,
  kDbtGuidQuestion = 0x110E,
  kDeleteAllListsQuestion = 0x110F,
  kDeleteAllDataQuestion = 0x1110,
  kDeleteCheckedDataQuestion = 0x1111,
};

// The first question of each run of questions that a page makes at run time; 0x1000 each.
enum : EFI_QUESTION_ID {
  kKekEntryBase = 0x2000,
  kDbEntryBase = 0x3000,
  kDbxListBase = 0x4000,
  kDbtEntryBase = 0x5000,
  kDbxEntryBase = 0x6000,
  kQuestionRunLength = 0x1000,
};

// Labels of the areas made at run time. The enrolment forms' labels are their form ids.
enum : UINT16 {
  kDeleteKekLabel = 0x1200,
  kDeleteDbLabel = 0x1201,
  kDbxListLabel = 0x1202,
  kDeleteDbtLabel = 0x1203,
  kDbxDataLabel = 0x1204,
  kDeleteAllListsLabel = 0x1300,
};

namespace Str {
enum : EFI_STRING_ID {
  FormSetTitle = 2,
  FormSetHelp,
  StateLabel,
  StateHelp,
  Blank,
  StateValue,  // Rewritten as the main form opens.
  AttemptSecureBoot,
  AttemptSecureBootHelp,
  SecureBootMode,
  SecureBootModeHelp,
  StandardMode,
  CustomMode,
  CustomOptions,
  CustomOptionsHelp,
  PkOptions,
  KekOptions,
  DbOptions,
  DbxOptions,
  DbtOptions,
  EnrollPk,
  EnrollPkFile,
  DeletePk,
  DeletePkHelp,
  CommitExit,
  DiscardExit,
  EnrollKek,
  EnrollKekFile,
  DeleteKek,
  SignatureGuid,
  SignatureGuidHelp,
  EnrollSignature,
  EnrollSignatureFile,
  DeleteSignature,
  SignatureFormat,
  X509Sha256,
  X509Sha384,
  X509Sha512,
  X509Cert,
  PeImageSha256,
  Authentication2,
  AlwaysRevocation,
  RevocationDate,
  RevocationTime,
  FileEnrollType,
  DeleteSignatureList,
  DeleteSignatureData,
  DeleteAllLists,
  DeleteAllData,
  DeleteCheckedData,
  ListPrompt,
  ListHelp,
  DataPrompt,
  // The type names: on the deletion pages, then on the dbx pages.
  Rsa2048Help,
  X509Help,
  Sha1Help,
  Sha256Help,
  X509Sha256Help,
  X509Sha384Help,
  X509Sha512Help,
  Rsa2048Name,
  X509Name,
  Sha1Name,
  Sha256Name,
  X509Sha256Name,
  X509Sha384Name,
  X509Sha512Name,
  UnknownName,
};
}  // namespace Str
static_assert(Str::StateValue == 7);

#pragma pack(push, 1)
// The varstore of the page.
struct SECUREBOOT_CONFIGURATION {
  UINT8 AttemptSecureBoot;
  UINT8 InSetupMode;
  CHAR16 SignatureGuid[37];
  UINT8 UserPresent;
  UINT8 SecureBootMode;
  UINT8 DeletePk;
  UINT8 PkEnrolled;
  UINT8 AlwaysRevocation;
  UINT8 SignatureFormat;
  EFI_HII_DATE RevocationDate;
  EFI_HII_TIME RevocationTime;
  UINT8 FileEnrollType;
  UINT8 Padding[2];
  UINT32 SignatureListCount;
  UINT32 CheckedEntryCount;
};
#pragma pack(pop)
static_assert(sizeof(SECUREBOOT_CONFIGURATION) == 100);
static_assert(offsetof(SECUREBOOT_CONFIGURATION, UserPresent) == 76);
static_assert(offsetof(SECUREBOOT_CONFIGURATION, RevocationDate) == 82);
static_assert(offsetof(SECUREBOOT_CONFIGURATION, FileEnrollType) == 89);
static_assert(offsetof(SECUREBOOT_CONFIGURATION, SignatureListCount) == 92);

// The kinds of file (FileEnrollType) and the dbx formats (SignatureFormat).
enum : UINT8 { kNoFile = 0, kCertificateFile = 1, kImageFile = 2, kAuthenticatedFile = 3 };
enum : UINT8 { kX509Sha256 = 1, kX509Sha384 = 2, kX509Sha512 = 3, kWholeX509 = 4 };

struct ENROLL_FILE_CONTEXT {
  EFI_FILE_PROTOCOL* Handle;
  CHAR16* Name;  // The last component of the chosen path.
  UINT8 Kind;    // Set on the dbx form only.
};

// Which database the dbx list and data pages show.
enum : UINT32 { kListDb = 0, kListDbx = 1, kListDbt = 2 };

struct KEY_ENROLL_PRIVATE_DATA {
  static constexpr UINTN kSignature = MakeSignature("SECB");

  UINTN Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  ENROLL_FILE_CONTEXT* ChosenFile;
  EFI_GUID* SignatureGUID;  // The owner of the next entry; only while an enrolment form is used.
  UINT32 ListPageDatabase;
  UINT32 ShownListCount;
  UINTN ShownListIndex;
  UINT8* EntryChecked;  // One flag for each entry of the shown list.
  UINTN EntryCheckedCount;
};

// The one record, while the driver is loaded.
extern KEY_ENROLL_PRIVATE_DATA* mKeyEnrollPrivate;

extern const HiiPackages kKeyEnrollStrings;
extern const HiiPackages kKeyEnrollForms;

// --- Config.cpp: the configuration access protocol -----------------------------------------------

// Fills the fields that the variables decide (see the varstore); the others stay as they were.
void LoadConfigFromVariables(const KEY_ENROLL_PRIVATE_DATA& Private,
                             SECUREBOOT_CONFIGURATION& Config);

EFI_STATUS EFIAPI KeyEnrollExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                         const CHAR16* Request, const CHAR16** Progress,
                                         EFI_STRING* Results);
EFI_STATUS EFIAPI KeyEnrollRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Configuration, const CHAR16** Progress);
EFI_STATUS EFIAPI KeyEnrollCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// Empties the area after the label LabelId of the form (the label equals the form id on the
// enrolment forms).
void ClearEnrollPage(const KEY_ENROLL_PRIVATE_DATA& Private, UINT16 LabelId, EFI_FORM_ID FormId);

// Shows the lines in the page's colours and waits for a key, which it returns.
EFI_INPUT_KEY ShowKeyEnrollPopUp(std::initializer_list<const CHAR16*> Lines);

// --- Enroll.cpp: modes, files, PK and KEK, db, dbx and dbt ---------------------------------------

EFI_STATUS SaveAttemptSecureBoot(UINT8 Value);
EFI_STATUS SetCustomMode(UINT8 Mode);

// Puts the 40-byte header of a time-based write without a signature in front of Data, which is
// replaced (Data may be empty).
// EFI_OUT_OF_RESOURCES  Data is as it was.
// The failure of GetTime; Data is as it was.
EFI_STATUS WrapTimeBasedPayload(PoolBytes& Data);

// The whole file, from its start.
// EFI_INVALID_PARAMETER  No file.
// EFI_OUT_OF_RESOURCES
// EFI_BAD_BUFFER_SIZE    The file could not be read whole.
// The failures of SetPosition and GetPosition
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL* File, PoolBytes& Data);

void ReleaseChosenFile(ENROLL_FILE_CONTEXT& File);
bool IsDerCertificateFile(const CHAR16* Suffix);
bool IsAuthenticatedVariableFile(EFI_FILE_PROTOCOL* File);

// Names the chosen file on the form, and opens it.
void UpdateChosenFilePage(const EFI_DEVICE_PATH_PROTOCOL* FilePath, EFI_FORM_ID FormId);
// Lets the user choose the file for an enrolment form.
void ChooseFileForForm(EFI_FORM_ID FormId);

// The CHANGING steps. A failure has been shown to the user when these return.
EFI_STATUS ChangeAttemptSecureBoot(UINT8 Value);
EFI_STATUS EnrollPlatformKey(KEY_ENROLL_PRIVATE_DATA& Private);
EFI_STATUS DeletePlatformKey();
EFI_STATUS EnrollKeyExchangeKey(KEY_ENROLL_PRIVATE_DATA& Private);
EFI_STATUS EnrollRsaKeyToKek(KEY_ENROLL_PRIVATE_DATA& Private);

// Enrols the chosen file into "db", "dbx" or "dbt" (whole certificate, authenticated data, or
// image digest).
// EFI_INVALID_PARAMETER   No file, name or owner, or a name shorter than 5 characters.
// EFI_UNSUPPORTED         Authenticated data or an image for dbt; a signed image whose signature
//                         names another digest than SHA-256, or a short or odd signature.
// EFI_ABORTED             An image signed in another way, or whose digest fails.
// EFI_SECURITY_VIOLATION  The digest of an unsigned image failed.
// EFI_OUT_OF_RESOURCES, and the failures of the reads, the header checks and SetVariable
EFI_STATUS EnrollFileIntoImageDb(KEY_ENROLL_PRIVATE_DATA& Private, const CHAR16* Database);

// Sets FileEnrollType, Kind and, for anything but a certificate, SignatureFormat = 4. False when
// the name is too short to classify (the callback then ends without a write-back).
bool ClassifyDbxFile(KEY_ENROLL_PRIVATE_DATA& Private, SECUREBOOT_CONFIGURATION& Config);

// The dbx commit: the duplicate check, then the whole certificate or its to-be-signed hash.
EFI_STATUS EnrollIntoDbx(KEY_ENROLL_PRIVATE_DATA& Private, SECUREBOOT_CONFIGURATION& Config);

// Reads a variable with its attributes; EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES or the read's failure.
EFI_STATUS ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, PoolBytes& Data,
                        UINT32* Attributes = nullptr);

// --- Delete.cpp: the deletion pages --------------------------------------------------------------

struct DELETE_PAGE {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT16 Label;
  EFI_FORM_ID Form;
  EFI_QUESTION_ID Base;
};
extern const DELETE_PAGE kDeleteKekPage;
extern const DELETE_PAGE kDeleteDbPage;
extern const DELETE_PAGE kDeleteDbtPage;

void FormatGuidText(const EFI_GUID& Guid, CHAR16 (&Text)[50]);
EFI_STATUS BuildDeletePage(KEY_ENROLL_PRIVATE_DATA& Private, const DELETE_PAGE& Page);
EFI_STATUS DeleteSignatureByIndex(KEY_ENROLL_PRIVATE_DATA& Private, const DELETE_PAGE& Page,
                                  UINTN Index);
EFI_STATUS BuildDbxListPage(KEY_ENROLL_PRIVATE_DATA& Private);
EFI_STATUS BuildDbxDataPage(KEY_ENROLL_PRIVATE_DATA& Private, UINTN ListIndex);
enum DBX_DELETE_MODE : UINT8 { kDeleteAllLists = 0, kDeleteShownList = 1, kDeleteChecked = 2 };
EFI_STATUS DeleteDbxSignatures(KEY_ENROLL_PRIVATE_DATA& Private, DBX_DELETE_MODE Mode,
                               UINT32 CheckedCount);
void FreeEntryChecked(KEY_ENROLL_PRIVATE_DATA& Private);

// --- ImageHash.cpp: image and certificate digests
// -------------------------------------------------

// One digest of the table that signatures and dbx formats are indexed by.
struct HASH_INFO {
  const CHAR16* Name;
  UINTN DigestLength;
  UINT8 Oid[9];
  UINTN (*ContextBytes)();
  BOOLEAN (*Start)(void* Context);
  BOOLEAN (*Absorb)(void* Context, const void* Data, UINTN Size);
  BOOLEAN (*Finish)(void* Context, UINT8* Digest);
};
inline constexpr UINTN kHashCount = 4;
extern const HASH_INFO KeyEnrollHashTable[kHashCount];

UINTN Sha256ContextBytes();
UINTN Sha384ContextBytes();
UINTN Sha512ContextBytes();

// An image to digest: the file's bytes and what the header checks found.
struct IMAGE_TO_DIGEST {
  ByteSpan File;
  UINT32 PeHeaderOffset;
  UINT16 Magic;
  bool HasSecurityDirectory;  // More than 4 directories.
  EFI_IMAGE_DATA_DIRECTORY Security;
  UINT8 Digest[64];
  UINTN DigestSize;
  EFI_GUID DigestType;
};

EFI_STATUS ReadImageFromMemory(const void* FileHandle, UINTN FileOffset, UINTN* ReadSize,
                               void* Buffer);
// EFI_UNSUPPORTED for a malformed or TE image.
EFI_STATUS ParsePeImageHeaders(IMAGE_TO_DIGEST& Image);
// The SHA-256 Authenticode digest into Image.Digest; false on any failure.
bool ComputeImageDigest(IMAGE_TO_DIGEST& Image);
// The digest of the certificate's to-be-signed part with the table's entry HashIndex (1-3).
bool CalculateCertTbsHash(const UINT8* Certificate, UINTN Size, UINTN HashIndex, UINT8* Digest);
UINT32 GetSecondsSinceEpoch();

// --- Entry.cpp -----------------------------------------------------------------------------------

EFI_STATUS KeyEnrollDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI KeyEnrollDxeUnload(EFI_HANDLE ImageHandle);
void KeyEnrollUninstallForm(KEY_ENROLL_PRIVATE_DATA* Private);
