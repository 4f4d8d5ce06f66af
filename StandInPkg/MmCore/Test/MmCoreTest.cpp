// The MM foundation's services, on SMRAM that the test lends it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Guid/MmMemoryAttributesTable.h>
#include <Host/DxeTest.h>
#include <Host/HostTest.h>
#include <IndustryStandard/PeImage.h>
#include <Protocol/MmCommunication.h>

#include "Communication.h"
#include "MmImages.h"
#include "MmiHandlers.h"
#include "ProtocolDatabase.h"
#include "SmramMemory.h"
#include "SystemTable.h"

// The buffer check of MM code, which the guest's library makes against the memory map after
// ready-to-lock; here a test decides.
bool mBufferCheckPasses = true;
bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS, UINT64) { return mBufferCheckPasses; }

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr UINTN kSmramPages = 64;
constexpr UINT8 kUntouched = 0x5A;
constexpr EFI_GUID kAlpha = "8D5F0A9E-3B1C-4E27-9A46-0C1D2E3F4A5B"_guid;
constexpr EFI_GUID kBeta = "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D"_guid;

class MmCoreTest : public DxeTest {
 protected:
  MmCoreTest() {
    mSmram = static_cast<UINT8*>(std::aligned_alloc(EFI_PAGE_SIZE, kSmramPages * EFI_PAGE_SIZE));
    std::memset(mSmram, kUntouched, kSmramPages * EFI_PAGE_SIZE);
    MmCore::AddSmramRange(SmramBase(), kSmramPages * EFI_PAGE_SIZE);
  }
  ~MmCoreTest() override { std::free(mSmram); }

  UINT64 SmramBase() const { return ToAddress(mSmram); }
  UINT64 SmramEnd() const { return SmramBase() + kSmramPages * EFI_PAGE_SIZE; }

  UINT8* mSmram;
};

TEST_F(MmCoreTest, PagesComeFromTheTopAndMergeWhenFreed) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any, SmramEnd() - 2 * EFI_PAGE_SIZE);

  EFI_PHYSICAL_ADDRESS Below = SmramBase() + 10 * EFI_PAGE_SIZE - 1;
  ASSERT_EQ(MmCore::AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, 3, &Below),
            EFI_SUCCESS);
  EXPECT_EQ(Below, SmramBase() + 7 * EFI_PAGE_SIZE);

  EFI_PHYSICAL_ADDRESS At = SmramBase() + 8 * EFI_PAGE_SIZE;
  EXPECT_EQ(MmCore::AllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &At), EFI_NOT_FOUND);
  At = SmramBase();
  EXPECT_EQ(MmCore::AllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &At), EFI_SUCCESS);
  EXPECT_EQ(MmCore::FreePageCount(), kSmramPages - 6);

  EXPECT_EQ(MmCore::FreePages(Below, 3), EFI_SUCCESS);
  EXPECT_EQ(MmCore::FreePages(Below, 1), EFI_NOT_FOUND) << "already free";
  EXPECT_EQ(MmCore::FreePages(Any, 3), EFI_NOT_FOUND) << "runs past SMRAM";
  EXPECT_EQ(MmCore::FreePages(Any, 2), EFI_SUCCESS);
  EXPECT_EQ(MmCore::FreePages(At, 1), EFI_SUCCESS);
  EXPECT_EQ(MmCore::FreePageCount(), kSmramPages);

  // Once merged, the whole of SMRAM is one run again.
  EFI_PHYSICAL_ADDRESS All = 0;
  EXPECT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, kSmramPages, &All),
            EFI_SUCCESS);
  EXPECT_EQ(All, SmramBase());
}

// A page that the machine has never touched costs the host a fresh page when it is first written,
// so the allocator writes nothing far below the pages that it hands out.
TEST_F(MmCoreTest, FreePagesAreDescribedBesideThePagesInUse) {
  EFI_PHYSICAL_ADDRESS Top = 0;
  ASSERT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &Top), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Next = 0;
  ASSERT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &Next), EFI_SUCCESS);
  ASSERT_EQ(MmCore::FreePages(Top, 2), EFI_SUCCESS);
  ASSERT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &Top), EFI_SUCCESS);
  EXPECT_EQ(Next, SmramEnd() - 3 * EFI_PAGE_SIZE);

  const std::span<const UINT8> Below{mSmram, kSmramPages * EFI_PAGE_SIZE - 4 * EFI_PAGE_SIZE};
  EXPECT_TRUE(
      std::all_of(Below.begin(), Below.end(), [](UINT8 Byte) { return Byte == kUntouched; }));
  EXPECT_EQ(MmCore::FreePageCount(), kSmramPages - 3);
}

TEST_F(MmCoreTest, PagesAndPoolRefuseBadRequests) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  void* Buffer = nullptr;
  EXPECT_EQ(MmCore::AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Memory),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      MmCore::AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, kSmramPages + 1, &Memory),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MmCore::AllocatePool(EfiLoaderData, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MmCore::AllocatePool(EfiRuntimeServicesData, UINT64_MAX - 8, &Buffer),
            EFI_OUT_OF_RESOURCES);
  UINT8 Outside[32] = {};
  EXPECT_EQ(MmCore::FreePool(Outside + 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MmCore::FreePages(ToAddress(Outside) & ~UINT64{0xFFF}, 1), EFI_NOT_FOUND);
}

TEST_F(MmCoreTest, PoolBuffersAreAlignedDistinctAndFreedOnce) {
  std::vector<void*> Buffers;
  for (const UINTN Size : {0, 1, 16, 17, 100, 2032, 2033, 5000, 20000}) {
    void* Buffer = nullptr;
    ASSERT_EQ(MmCore::AllocatePool(EfiRuntimeServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    EXPECT_TRUE(IsAligned(ToAddress(Buffer), 16));
    EXPECT_TRUE(ToAddress(Buffer) >= SmramBase() && ToAddress(Buffer) + Size <= SmramEnd());
    std::memset(Buffer, 0xA5, Size);
    Buffers.push_back(Buffer);
  }
  for (void* Buffer : Buffers) EXPECT_EQ(MmCore::FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(MmCore::FreePool(Buffers[3]), EFI_INVALID_PARAMETER) << "freed twice";
  EXPECT_EQ(MmCore::FreePool(static_cast<UINT8*>(Buffers[3]) + 16), EFI_INVALID_PARAMETER);
}

std::vector<std::pair<EFI_GUID, void*>> mNotified;

EFI_STATUS EFIAPI NoteInstall(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE) {
  mNotified.emplace_back(*Protocol, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallWhatWasInstalled(const EFI_GUID* Protocol, void* Interface,
                                            EFI_HANDLE Handle) {
  mNotified.emplace_back(*Protocol, Interface);
  return MmCore::UninstallProtocolInterface(Handle, Protocol, Interface);
}

EFI_HANDLE InstallOn(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Interface) {
  EXPECT_EQ(MmCore::InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface),
            EFI_SUCCESS);
  return Handle;
}

TEST_F(MmCoreTest, NotificationsReportLaterInstallationsUntilCancelled) {
  int First = 1, Second = 2, Third = 3;
  InstallOn(nullptr, kAlpha, &First);
  void* Registration = nullptr;
  ASSERT_EQ(MmCore::RegisterProtocolNotify(&kAlpha, NoteInstall, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = InstallOn(nullptr, kAlpha, &Second);
  InstallOn(Handle, kBeta, &Third);
  ASSERT_THAT(mNotified, ElementsAre(std::pair{kAlpha, static_cast<void*>(&Second)}));

  // The notification has reported Second, so a search by it finds nothing new.
  EFI_HANDLE Found = nullptr;
  UINTN Size = sizeof Found;
  EXPECT_EQ(MmCore::LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found),
            EFI_NOT_FOUND);

  EXPECT_EQ(MmCore::RegisterProtocolNotify(&kBeta, nullptr, &Registration), EFI_NOT_FOUND);
  ASSERT_EQ(MmCore::RegisterProtocolNotify(&kAlpha, nullptr, &Registration), EFI_SUCCESS);
  InstallOn(nullptr, kAlpha, &Third);
  EXPECT_EQ(mNotified.size(), 1U);
  EXPECT_EQ(MmCore::RegisterProtocolNotify(&kAlpha, nullptr, &Registration), EFI_NOT_FOUND);
}

TEST_F(MmCoreTest, ANotificationMayUninstallTheInterface) {
  int Value = 7;
  void* Registration = nullptr;
  void* Other = nullptr;
  ASSERT_EQ(MmCore::RegisterProtocolNotify(&kAlpha, UninstallWhatWasInstalled, &Registration),
            EFI_SUCCESS);
  ASSERT_EQ(MmCore::RegisterProtocolNotify(&kAlpha, NoteInstall, &Other), EFI_SUCCESS);
  InstallOn(nullptr, kAlpha, &Value);
  EXPECT_EQ(mNotified.size(), 1U) << "the second notification is not told of a gone interface";
  void* Interface = nullptr;
  EXPECT_EQ(MmCore::LocateProtocol(&kAlpha, nullptr, &Interface), EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ(MmCore::LocateHandle(AllHandles, nullptr, nullptr, &Size, nullptr), EFI_NOT_FOUND);
}

TEST_F(MmCoreTest, HandlesAreFoundByProtocolAndRefusedWhenStale) {
  int A = 1, B = 2;
  const EFI_HANDLE First = InstallOn(nullptr, kAlpha, &A);
  const EFI_HANDLE Second = InstallOn(nullptr, kAlpha, &B);
  InstallOn(First, kBeta, &B);
  EFI_HANDLE Again = First;
  EXPECT_EQ(MmCore::InstallProtocolInterface(&Again, &kAlpha, EFI_NATIVE_INTERFACE, &B),
            EFI_INVALID_PARAMETER);

  EFI_HANDLE Handles[2] = {};
  UINTN Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(MmCore::LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Handles),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof Handles);
  ASSERT_EQ(MmCore::LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Handles), EFI_SUCCESS);
  EXPECT_THAT(Handles, ElementsAre(First, Second));

  void* Interface = nullptr;
  EXPECT_EQ(MmCore::HandleProtocol(Second, &kBeta, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(MmCore::UninstallProtocolInterface(Second, &kAlpha, &A), EFI_NOT_FOUND);
  ASSERT_EQ(MmCore::UninstallProtocolInterface(Second, &kAlpha, &B), EFI_SUCCESS);
  EXPECT_EQ(MmCore::HandleProtocol(Second, &kAlpha, &Interface), EFI_INVALID_PARAMETER);
  ASSERT_EQ(MmCore::HandleProtocol(First, &kBeta, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &B);
}

std::vector<int> mCalls;

template <int kId, EFI_STATUS kStatus>
EFI_STATUS EFIAPI Handler(EFI_HANDLE, const void*, void*, UINTN*) {
  mCalls.push_back(kId);
  return kStatus;
}

EFI_STATUS EFIAPI UnregisterSelf(EFI_HANDLE Dispatch, const void*, void*, UINTN*) {
  mCalls.push_back(0);
  return MmCore::MmiHandlerUnRegister(Dispatch);
}

EFI_HANDLE Register(EFI_MM_HANDLER_ENTRY_POINT Entry, const EFI_GUID* Type) {
  EFI_HANDLE Dispatch = nullptr;
  EXPECT_EQ(MmCore::MmiHandlerRegister(Entry, Type, &Dispatch), EFI_SUCCESS);
  return Dispatch;
}

TEST_F(MmCoreTest, MmiManageCallsTheHandlersOfOneKindInOrder) {
  Register(Handler<1, EFI_NOT_FOUND>, &kAlpha);
  Register(UnregisterSelf, &kAlpha);
  Register(Handler<2, EFI_WARN_INTERRUPT_SOURCE_PENDING>, &kAlpha);
  Register(Handler<3, EFI_SUCCESS>, nullptr);
  const EFI_HANDLE Pending = Register(Handler<4, EFI_INTERRUPT_PENDING>, &kBeta);
  Register(Handler<5, EFI_SUCCESS>, &kBeta);

  EXPECT_EQ(MmCore::MmiManage(&kAlpha, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(MmCore::MmiManage(&kAlpha, nullptr, nullptr, nullptr),
            EFI_WARN_INTERRUPT_SOURCE_PENDING);
  EXPECT_EQ(MmCore::MmiManage(nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(MmCore::MmiManage(&kBeta, nullptr, nullptr, nullptr), EFI_INTERRUPT_PENDING);
  EXPECT_THAT(mCalls, ElementsAre(1, 0, 2, 1, 2, 3, 4));

  EXPECT_EQ(MmCore::MmiHandlerUnRegister(Pending), EFI_SUCCESS);
  EXPECT_EQ(MmCore::MmiHandlerUnRegister(Pending), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MmCore::MmiManage(&kBeta, nullptr, nullptr, nullptr), EFI_SUCCESS);
}

// Echoes the message in upper case, and answers with its first half.
UINTN mSeenLength;
EFI_STATUS EFIAPI Echo(EFI_HANDLE, const void*, void* Buffer, UINTN* Size) {
  mSeenLength = *Size;
  auto* const Text = static_cast<char*>(Buffer);
  for (UINTN Index = 0; Index < *Size; ++Index)
    Text[Index] = static_cast<char>(std::toupper(Text[Index]));
  *Size /= 2;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Grow(EFI_HANDLE, const void*, void*, UINTN* Size) {
  *Size += 100;
  return EFI_SUCCESS;
}

struct Request {
  EFI_MM_COMMUNICATE_HEADER Header;
  char Text[8];
};

TEST_F(MmCoreTest, TheMailboxServesAWellFormedRequest) {
  Register(Echo, &kAlpha);
  Request Message{{kAlpha, 8}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}};
  MM_CORE_MAILBOX Mailbox{ToAddress(&Message), sizeof Message, EFI_NOT_READY};
  MmCore::ServeMailbox(Mailbox);
  EXPECT_EQ(Mailbox.Status, EFI_SUCCESS);
  EXPECT_EQ(mSeenLength, 8U);
  EXPECT_EQ(std::string_view(Message.Text, 8), "ABCDEFGH");
  EXPECT_EQ(Message.Header.MessageLength, 4U);
  EXPECT_EQ(Mailbox.CommSize, sizeof(EFI_MM_COMMUNICATE_HEADER) + 4);
  EXPECT_EQ(Mailbox.CommBuffer, 0U) << "served once";
}

TEST_F(MmCoreTest, TheMailboxRefusesHostileRequestsWithoutCallingAHandler) {
  Register(Echo, &kAlpha);
  Register(Grow, &kBeta);
  Request Message{{kAlpha, 8}, {}};
  // A request that ends in SMRAM, whose header lies wholly outside it.
  auto* const Edge = reinterpret_cast<Request*>(mSmram - sizeof(EFI_MM_COMMUNICATE_HEADER));
  struct Case {
    const char* Name;
    UINT64 Buffer;
    UINT64 Size;
    UINT64 MessageLength;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"shorter than a header", ToAddress(&Message), 23, 8, EFI_INVALID_PARAMETER},
      {"message longer than the buffer", ToAddress(&Message), sizeof Message, 9,
       EFI_INVALID_PARAMETER},
      {"message length that wraps", ToAddress(&Message), sizeof Message, UINT64_MAX - 10,
       EFI_INVALID_PARAMETER},
      {"buffer that wraps", UINT64_MAX - 15, 32, 8, EFI_INVALID_PARAMETER},
      {"inside SMRAM", SmramBase() + 64, sizeof Message, 8, EFI_ACCESS_DENIED},
      {"running into SMRAM", ToAddress(Edge), sizeof Message, 8, EFI_ACCESS_DENIED},
  };
  for (const Case& Each : Cases) {
    if (Each.Buffer == ToAddress(&Message)) Message.Header.MessageLength = Each.MessageLength;
    mSeenLength = 0;
    MM_CORE_MAILBOX Mailbox{Each.Buffer, Each.Size, EFI_NOT_READY};
    MmCore::ServeMailbox(Mailbox);
    EXPECT_EQ(Mailbox.Status, Each.Expected) << Each.Name;
    EXPECT_EQ(mSeenLength, 0U) << Each.Name;
  }

  mBufferCheckPasses = false;
  Message.Header = {kAlpha, 8};
  MM_CORE_MAILBOX Refused{ToAddress(&Message), sizeof Message, EFI_NOT_READY};
  MmCore::ServeMailbox(Refused);
  EXPECT_EQ(Refused.Status, EFI_ACCESS_DENIED) << "memory that MM may no longer touch";
  EXPECT_EQ(mSeenLength, 0U);
  mBufferCheckPasses = true;

  Message.Header = {kBeta, 8};
  MM_CORE_MAILBOX Grown{ToAddress(&Message), sizeof Message, EFI_NOT_READY};
  MmCore::ServeMailbox(Grown);
  EXPECT_EQ(Message.Header.MessageLength, 8U) << "an answer never outgrows its buffer";
  EXPECT_EQ(Grown.CommSize, sizeof Message);

  Message.Header = {"00000000-0000-0000-0000-000000000001"_guid, 8};
  MM_CORE_MAILBOX Unknown{ToAddress(&Message), sizeof Message, EFI_NOT_READY};
  MmCore::ServeMailbox(Unknown);
  EXPECT_EQ(Unknown.Status, EFI_NOT_FOUND);
}

TEST_F(MmCoreTest, EachMmiCopiesTheEntryContextAndRunsTheRootHandlers) {
  Register(Handler<9, EFI_SUCCESS>, nullptr);
  UINTN Sizes[2] = {0x400, 0x400};
  void* States[2] = {};
  const EFI_MM_ENTRY_CONTEXT Context{nullptr, 1, 2, Sizes, States};
  MmCore::MmEntryPoint(&Context);
  EXPECT_EQ(MmCore::gMmst.CurrentlyExecutingCpu, 1U);
  EXPECT_EQ(MmCore::gMmst.NumberOfCpus, 2U);
  EXPECT_EQ(MmCore::gMmst.CpuSaveState, States);
  EXPECT_THAT(mCalls, ElementsAre(9));
}

TEST_F(MmCoreTest, ConfigurationTablesAreAddedReplacedAndRemoved) {
  int A = 1, B = 2;
  auto& Mmst = MmCore::gMmst;
  ASSERT_EQ(Mmst.MmInstallConfigurationTable(&Mmst, &kAlpha, &A, sizeof A), EFI_SUCCESS);
  ASSERT_EQ(Mmst.MmInstallConfigurationTable(&Mmst, &kBeta, &B, sizeof B), EFI_SUCCESS);
  ASSERT_EQ(Mmst.MmInstallConfigurationTable(&Mmst, &kAlpha, &B, sizeof B), EFI_SUCCESS);
  ASSERT_EQ(Mmst.NumberOfTableEntries, 2U);
  EXPECT_EQ(Mmst.MmConfigurationTable[0].VendorTable, &B);
  ASSERT_EQ(Mmst.MmInstallConfigurationTable(&Mmst, &kAlpha, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Mmst.MmInstallConfigurationTable(&Mmst, &kAlpha, nullptr, 0), EFI_NOT_FOUND);
  ASSERT_EQ(Mmst.NumberOfTableEntries, 1U);
  EXPECT_EQ(Mmst.MmConfigurationTable[0].VendorGuid, kBeta);
}

// Headers, then a code section of two pages and a data section of one, in a five-page image.
void BuildImage(UINT8* Image) {
  auto* const Dos = reinterpret_cast<EFI_IMAGE_DOS_HEADER*>(Image);
  Dos->e_lfanew = 0x80;
  auto* const Nt = reinterpret_cast<EFI_IMAGE_NT_HEADERS64*>(Image + 0x80);
  Nt->FileHeader.NumberOfSections = 2;
  Nt->FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64);
  auto* const Sections = reinterpret_cast<EFI_IMAGE_SECTION_HEADER*>(Nt + 1);
  Sections[0] = {.VirtualSize = 0x1800,
                 .VirtualAddress = 0x1000,
                 .Characteristics = EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ};
  Sections[1] = {.VirtualSize = 0x10,
                 .VirtualAddress = 0x3000,
                 .Characteristics = EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_MEM_WRITE};
}

TEST_F(MmCoreTest, TheMemoryAttributesTableDescribesEachSection) {
  UINT8* const Image = mSmram + 8 * EFI_PAGE_SIZE;
  BuildImage(Image);
  ASSERT_EQ(MmCore::RecordImage(ToAddress(Image), 5 * EFI_PAGE_SIZE), EFI_SUCCESS);
  ASSERT_EQ(MmCore::PublishMemoryAttributesTable(), EFI_SUCCESS);
  ASSERT_EQ(MmCore::gMmst.NumberOfTableEntries, 1U);
  ASSERT_EQ(MmCore::gMmst.MmConfigurationTable[0].VendorGuid, kMmMemoryAttributesTableGuid);
  const auto* const Table = static_cast<const EFI_MEMORY_ATTRIBUTES_TABLE*>(
      MmCore::gMmst.MmConfigurationTable[0].VendorTable);
  ASSERT_EQ(Table->NumberOfEntries, 4U);
  const auto* const Entries = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Table + 1);
  struct Run {
    UINT32 Type;
    UINT64 Offset;
    UINT64 Pages;
    UINT64 Protection;
  };
  const Run Expected[] = {{EfiRuntimeServicesData, 0, 1, EFI_MEMORY_XP},
                          {EfiRuntimeServicesCode, 0x1000, 2, EFI_MEMORY_RO},
                          {EfiRuntimeServicesData, 0x3000, 1, EFI_MEMORY_XP},
                          {EfiRuntimeServicesData, 0x4000, 1, EFI_MEMORY_XP}};
  for (UINTN Index = 0; Index < 4; ++Index) {
    EXPECT_EQ(Entries[Index].Type, Expected[Index].Type) << Index;
    EXPECT_EQ(Entries[Index].PhysicalStart, ToAddress(Image) + Expected[Index].Offset) << Index;
    EXPECT_EQ(Entries[Index].NumberOfPages, Expected[Index].Pages) << Index;
    EXPECT_EQ(Entries[Index].Attribute, EFI_MEMORY_RUNTIME | Expected[Index].Protection) << Index;
  }
}

}  // namespace
