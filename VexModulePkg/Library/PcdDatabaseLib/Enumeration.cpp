// Listing and describing the tokens of one or several databases.
#include <Library/DebugLib.h>
#include <Library/PcdDatabaseLib.h>

namespace {

EFI_PCD_INFO Describe(const PcdSetting& Setting) {
  return {Setting.PcdTypeOfToken(), Setting.Size(), Setting.PcdNameBuild(false)};
}

const PcdDatabase* OwnerOfPlain(PcdDatabases Databases, UINTN Token) {
  for (const PcdDatabase& Database : Databases) {
    if (Database.HasPlain(Token)) return &Database;
  }
  return nullptr;
}

EFI_STATUS ExPcdInfoWorker(const PcdDatabase& Database, const EFI_GUID& Space, UINTN ExToken,
                           EFI_PCD_INFO& Info) {
  for (const PCD_EX_MAP_ENTRY& Entry : Database.ExMap()) {
    if (Database.SpaceOf(Entry) != Space) continue;
    const PcdSetting Setting = Database[Entry.TokenNumber];
    if (ExToken == PCD_INVALID_TOKEN_NUMBER) {
      Info = {.PcdName = Setting.PcdNameBuild(true)};
      return EFI_SUCCESS;
    }
    if (ExToken == Entry.ExTokenNumber) {
      Info = Describe(Setting);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS NextPlainToken(PcdDatabases Databases, UINTN& Token) {
  if (Token != PCD_INVALID_TOKEN_NUMBER && OwnerOfPlain(Databases, Token) == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const PcdDatabase& Database : Databases) {
    const UINTN Next = Token < Database.FirstToken() ? Database.FirstToken() : Token + 1;
    if (Database.HasPlain(Next)) {
      Token = Next;
      return EFI_SUCCESS;
    }
  }
  Token = PCD_INVALID_TOKEN_NUMBER;
  return EFI_NOT_FOUND;
}

// Passing the last token of the space leaves 0, with which the next database starts at its first.
EFI_STATUS ExNextTokenFind(const PcdDatabase& Database, const EFI_GUID& Space, UINTN& ExToken) {
  bool TakeNext = ExToken == PCD_INVALID_TOKEN_NUMBER;
  for (const PCD_EX_MAP_ENTRY& Entry : Database.ExMap()) {
    if (Database.SpaceOf(Entry) != Space) continue;
    if (TakeNext) {
      ExToken = Entry.ExTokenNumber;
      return EFI_SUCCESS;
    }
    TakeNext = Entry.ExTokenNumber == ExToken;
  }
  if (TakeNext) ExToken = PCD_INVALID_TOKEN_NUMBER;
  return EFI_NOT_FOUND;
}

const PCD_EX_MAP_ENTRY* FirstEntryOf(PcdDatabases Databases, const EFI_GUID& Space) {
  for (const PcdDatabase& Database : Databases) {
    for (const PCD_EX_MAP_ENTRY& Entry : Database.ExMap()) {
      if (Database.SpaceOf(Entry) == Space) return &Entry;
    }
  }
  return nullptr;
}

}  // namespace

EFI_STATUS PcdInfoWorker(PcdDatabases Databases, const EFI_GUID* Guid, UINTN TokenNumber,
                         EFI_PCD_INFO* PcdInfo) {
  ASSERT_NOT_NULL(PcdInfo);
  if (Guid != nullptr) {
    for (const PcdDatabase& Database : Databases) {
      if (ExPcdInfoWorker(Database, *Guid, TokenNumber, *PcdInfo) == EFI_SUCCESS)
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  if (TokenNumber == PCD_INVALID_TOKEN_NUMBER) {
    *PcdInfo = {};
    return EFI_SUCCESS;
  }
  const PcdDatabase* const Owner = OwnerOfPlain(Databases, TokenNumber);
  if (Owner == nullptr) return EFI_NOT_FOUND;
  *PcdInfo = Describe((*Owner)[TokenNumber]);
  return EFI_SUCCESS;
}

EFI_STATUS PcdNextToken(PcdDatabases Databases, const EFI_GUID* Guid, UINTN* TokenNumber) {
  if (Guid == nullptr) return NextPlainToken(Databases, *TokenNumber);
  for (const PcdDatabase& Database : Databases) {
    if (ExNextTokenFind(Database, *Guid, *TokenNumber) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Spaces come in the order in which the ex maps first name them.
EFI_STATUS PcdNextTokenSpace(PcdDatabases Databases, const EFI_GUID** Guid) {
  ASSERT_NOT_NULL(Guid);
  bool TakeNext = *Guid == nullptr;
  for (const PcdDatabase& Database : Databases) {
    for (const PCD_EX_MAP_ENTRY& Entry : Database.ExMap()) {
      const EFI_GUID& Space = Database.SpaceOf(Entry);
      if (FirstEntryOf(Databases, Space) != &Entry) continue;
      if (TakeNext) {
        *Guid = &Space;
        return EFI_SUCCESS;
      }
      TakeNext = Space == **Guid;
    }
  }
  if (TakeNext) *Guid = nullptr;
  return EFI_NOT_FOUND;
}
