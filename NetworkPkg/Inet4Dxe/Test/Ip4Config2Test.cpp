// The configuration protocol, DHCP, the variable and the page of one interface, on a service made
// by hand: its interfaces are records without a link, and DHCP is a scripted child.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <Host/FormTest.h>
#include <Library/AllocationLib.h>
#include <Library/HiiLib.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "../Ip4Config2Nv.h"
#include "../Ip4Impl.h"

// ---- The parts of the driver below the configuration: interfaces without a link ---------------

IP4_INTERFACE* Ip4InterfaceCreate(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_HANDLE Controller,
                                  EFI_HANDLE Image) {
  // The pool comes back zeroed, so Configured stays false and Address 0 until
  // Ip4InterfaceSetAddress.
  auto* Interface = static_cast<IP4_INTERFACE*>(AllocZeroPool(sizeof(IP4_INTERFACE)));
  Interface->Signature = IP4_INTERFACE::kSignature;
  // The creator's reference, which Ip4InterfaceRelease gives up.
  Interface->RefCnt = 1;
  Interface->Controller = Controller;
  Interface->Image = Image;
  // An empty list head points at itself, which zeroed memory does not, so each list needs this
  // before it is walked or added to.
  InitListHead(&Interface->IpInstances);
  InitListHead(&Interface->ArpQues);
  InitListHead(&Interface->SentFrames);
  return Interface;
}

// Takes whatever it is given and reports success, so a refusal seen in a test was decided before
// this call.
EFI_STATUS Ip4InterfaceSetAddress(IP4_INTERFACE* Interface, UINT32 Address, UINT32 SubnetMask) {
  Interface->Address = Address;
  Interface->SubnetMask = SubnetMask;
  Interface->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InterfaceRelease(IP4_INTERFACE* Interface, IP4_INSTANCE*) {
  // Other holders keep the record alive. The last release unlinks it before the memory goes, or
  // the service's list would run through freed memory.
  if (--Interface->RefCnt == 0) {
    UnlinkNode(&Interface->Link);
    ReleasePool(Interface);
  }
  return EFI_SUCCESS;
}

// Claims to listen but never calls back, so no frame reaches the service in these tests.
EFI_STATUS Ip4InterfaceReceive(IP4_INTERFACE*, IP4_FRAME_DONE, void*) { return EFI_SUCCESS; }
void Ip4InterfaceStopReceive(IP4_INTERFACE*) {}
void Ip4AcceptFrame(IP4_INSTANCE*, NET_BUF*, EFI_STATUS, UINT32, void*) {}
void Ip4AssembleTableRelease(IP4_SERVICE*) {}

bool Ip4IsValidStation(UINT32 Address, UINT32 SubnetMask) {
  if (SubnetMask == 0) return Address == 0;
  if (NetMaskToPrefixLength(SubnetMask) > 32 || Address >= 0xE0000000) return false;
  return NetIp4IsUnicastAddress(Address, SubnetMask);
}

// Accepts the procedure but never runs it, so no test here can depend on deferred work.
EFI_STATUS NetQueueDeferred(EFI_DPC_PROCEDURE, void*) { return EFI_SUCCESS; }
EFI_STATUS NetDispatchDeferred() { return EFI_NOT_FOUND; }

namespace {

UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return UINT32{A} << 24 | UINT32{B} << 16 | UINT32{C} << 8 | D;
}
EFI_IPv4_ADDRESS Wire(UINT32 Address) { return Ip4AddressFrom(Address); }

// The object's bytes as they lie in memory, so an enumerator comes out little-endian:
// Ip4Config2PolicyDhcp is 01 00 00 00. T has to be a plain type for this to mean anything.
template <typename T>
std::vector<UINT8> RawBytes(const T& Value) {
  const auto* Begin = reinterpret_cast<const UINT8*>(&Value);
  return {Begin, Begin + sizeof(Value)};
}

// A DHCPv4 service whose one child answers as the test says.
struct FakeDhcp {
  // OfferDhcp installs this on the controller. A child created through it offers Protocol, whose
  // functions the constructor fills in.
  EFI_DHCP4_SERVICE_BINDING_PROTOCOL Binding{{CreateChild, DestroyChild}};
  EFI_DHCP4_PROTOCOL Protocol{};
  EFI_HANDLE Child = nullptr;
  EFI_EVENT Completion = nullptr;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  std::vector<std::vector<UINT8>> Options;  // Of the last Configure.
  EFI_IPv4_ADDRESS Client{}, Mask{}, Router{};
  std::vector<UINT8> ReplyOptions;
  std::vector<UINT8> Reply;  // The packet that the mode data points at.
  UINTN Creates = 0, Destroys = 0;

  // The static protocol functions ignore their first argument and find the fake here, so only one
  // may exist at a time.
  static inline FakeDhcp* Self = nullptr;

  FakeDhcp() {
    Self = this;
    Protocol.GetModeData = GetModeData;
    Protocol.Configure = Configure;
    Protocol.Start = Start;
    Protocol.Stop = Stop;
    Protocol.Parse = Parse;
  }
  ~FakeDhcp() { Self = nullptr; }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) {
    ++Self->Creates;
    // A null handle makes InstallProtocolInterface create a new one, so each child gets a handle
    // of its own.
    Self->Child = nullptr;
    RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Self->Child, &EFI_DHCP4_PROTOCOL::kGuid,
                                                  EFI_NATIVE_INTERFACE, &Self->Protocol));
    *Handle = Self->Child;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) {
    ++Self->Destroys;
    // Forgotten so that a Bind without a new Start stops at its assertion and does not signal the
    // event of a child that is gone.
    Self->Completion = nullptr;
    return gBS->UninstallProtocolInterface(Handle, &EFI_DHCP4_PROTOCOL::kGuid, &Self->Protocol);
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL*, EFI_DHCP4_MODE_DATA* Mode) {
    *Mode = {};
    Mode->State = Self->State;
    Mode->ClientAddress = Self->Client;
    Mode->SubnetMask = Self->Mask;
    Mode->RouterAddress = Self->Router;
    // There is a reply only once the exchange is bound. Its buffer is a member because the caller
    // reads the packet after this function has returned; the next call rewrites it.
    if (Self->State == Dhcp4Bound) {
      const UINTN Size = sizeof(EFI_DHCP4_PACKET) + Self->ReplyOptions.size();
      Self->Reply.assign(Size, 0);
      auto* Reply = reinterpret_cast<EFI_DHCP4_PACKET*>(Self->Reply.data());
      Reply->Size = static_cast<UINT32>(Size);
      // Counts the header, the 4-byte magic cookie and the options. Parse takes the same amounts
      // off again to find where the options end.
      Reply->Length = static_cast<UINT32>(sizeof(EFI_DHCP4_HEADER) + 4 + Self->ReplyOptions.size());
      std::memcpy(Reply->Dhcp4.Option, Self->ReplyOptions.data(), Self->ReplyOptions.size());
      Mode->ReplyPacket = Reply;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL*, const EFI_DHCP4_CONFIG_DATA* Config) {
    Self->Options.clear();
    // A null Config is a reset: Options ends up empty and the state goes back to stopped.
    for (UINT32 Index = 0; Config != nullptr && Index < Config->OptionCount; ++Index) {
      const EFI_DHCP4_PACKET_OPTION* Option = Config->OptionList[Index];
      const UINT8* Begin = &Option->OpCode;
      // Tag and length take 2 bytes before the data, so an option that lists 3 codes is kept as 5
      // bytes.
      Self->Options.emplace_back(Begin, Begin + 2 + Option->Length);
    }
    Self->State = Config != nullptr ? Dhcp4Init : Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL*, EFI_EVENT Event) {
    // Returns with the exchange still open. Bind ends it, so a test can look at the service in
    // between.
    Self->Completion = Event;
    Self->State = Dhcp4Selecting;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL*) {
    Self->State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  // Options are {tag, length, data} runs of ReplyOptions.
  static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL*, EFI_DHCP4_PACKET* Packet, UINT32* Count,
                                 EFI_DHCP4_PACKET_OPTION** List) {
    std::vector<EFI_DHCP4_PACKET_OPTION*> Found;
    const UINTN Length = Packet->Length - sizeof(EFI_DHCP4_HEADER) - 4;
    // Each step skips tag, length and data: with the 12 bytes that Bind sets, At goes 0, 6, 12 and
    // two options are found. One-byte tags such as padding are not known here, so ReplyOptions
    // must not hold them.
    for (UINTN At = 0; At + 2 <= Length; At += 2 + Packet->Dhcp4.Option[At + 1]) {
      Found.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(&Packet->Dhcp4.Option[At]));
    }
    const UINT32 Given = *Count;
    *Count = static_cast<UINT32>(Found.size());
    // The count is stored before this test, so a caller can ask with too little room, allocate and
    // call again. The pointers handed out lie inside Packet and last no longer than it does.
    if (Given < Found.size() || List == nullptr) return EFI_BUFFER_TOO_SMALL;
    std::copy(Found.begin(), Found.end(), List);
    return EFI_SUCCESS;
  }

  // Ends the exchange bound to 10.0.2.15/24 through router 10.0.2.2, DNS server 10.0.2.3.
  void Bind(UINT32 Address = Ip(10, 0, 2, 15), UINT32 SubnetMask = Ip(255, 255, 255, 0)) {
    // The driver asks for the mode data once the event is signalled, so state, addresses and
    // options all have to be in place before that.
    State = Dhcp4Bound;
    Client = Wire(Address);
    Mask = Wire(SubnetMask);
    Router = Wire(Ip(10, 0, 2, 2));
    // A mask option and a server option. The router is in the mode data alone, and the mask option
    // keeps its value when SubnetMask differs, so a bad mask reaches the driver only through the
    // mode data.
    ReplyOptions = {1, 4, 255, 255, 255, 0, 6, 4, 10, 0, 2, 3};
    ASSERT_NE(Completion, nullptr);
    gBS->SignalEvent(Completion);
  }
};

// The managed network binding only has to exist on the handle so that the page can open it; asking
// it for a child fails.
EFI_STATUS EFIAPI NoChildren(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE) { return EFI_UNSUPPORTED; }

// Packed because a device path is walked by the lengths of its nodes: each has to start right
// where the one before it ends.
struct [[gnu::packed]] NicPath {
  PCI_DEVICE_PATH Pci;
  MAC_ADDR_DEVICE_PATH Mac;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// The variable name of the first controller's settings. It has to agree with kMac, or Stored finds
// nothing.
constexpr CHAR16 kMacText[] = u"525400123456";
constexpr UINT8 kMac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

// A network controller: a path that ends in its MAC address, simple network and the managed
// network service binding, which the page's handle opens as a child.
struct FakeNic {
  explicit FakeNic(UINT8 LastByte) {
    // LastByte is both the device number and the end of the MAC address, so each controller gets a
    // path of its own.
    Path.Pci = {kNodeHeader<PCI_DEVICE_PATH>, 0, LastByte};
    Path.Mac.Header = kNodeHeader<MAC_ADDR_DEVICE_PATH>;
    std::memcpy(Path.Mac.MacAddress.Addr, kMac, sizeof(kMac));
    Path.Mac.MacAddress.Addr[5] = LastByte;
    Path.Mac.IfType = 1;
    Path.End = kEndDevicePathNode;
    Mode.HwAddressSize = 6;
    Mode.IfType = 1;
    Mode.CurrentAddress = Path.Mac.MacAddress;
    Snp.Mode = &Mode;
    // The first install makes the handle and the next two add to it. They register addresses
    // inside this object, which is why it cannot be copied.
    Handle = HostDxe::Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path);
    HostDxe::Install(Snp, Handle);
    HostDxe::Install(MnpBinding, Handle);
    CHAR16 Text[13];
    // LastByte has to be 0x50 to 0x5F to give one digit: 0x56 gives 6 and the text 525400123456,
    // which fills the 13 places with its terminator.
    UnicodeFormatFromAscii(Text, "52540012345%X", LastByte - 0x50);
    MacText = Text;
  }
  FakeNic(const FakeNic&) = delete;

  NicPath Path{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL MnpBinding{{NoChildren, NoChild}};
  EFI_HANDLE Handle = nullptr;
  std::u16string MacText;
};

// Each test begins with one controller, no DHCP service and no running interface. Start records
// services in mServices, and those that a test does not Stop are released by TearDown while the
// fakes they use still exist.
class Ip4Config2Test : public FormTest {
 protected:
  void SetUp() override {
    mNics.emplace_back(0x56);
    mNic = mNics.front().Handle;
    // Counts the writes and lets them pass. Tests compare the count before and after a call to
    // show that nothing was written.
    Variables.BeforeWrite = [this](std::u16string_view) {
      ++mWrites;
      return EFI_SUCCESS;
    };
  }
  void TearDown() override {
    // Calls Release and not Stop, which would erase from mServices while this loop walks it.
    for (IP4_SERVICE* Service : mServices) Release(Service);
  }

  // Only the first controller gets the service. A test may call this after an interface has begun
  // to wait for DHCP.
  void OfferDhcp() { Install(mDhcp.Binding, mNic); }

  // Builds a service by hand. Its lists, route table and default interface have to be there before
  // Ip4Config2StateInit, which takes up the stored configuration.
  IP4_SERVICE* Start(const FakeNic* Nic = nullptr) {
    if (Nic == nullptr) Nic = &mNics.front();
    auto* Service = static_cast<IP4_SERVICE*>(AllocZeroPool(sizeof(IP4_SERVICE)));
    Service->Signature = IP4_SERVICE::kSignature;
    Service->Image = gImageHandle;
    Service->Controller = Nic->Handle;
    Service->LinkMode = Nic->Mode;
    // The size includes the terminator: 12 characters make 26 bytes. Release gives them back.
    Service->MacText = static_cast<CHAR16*>(
        AllocCopyPool((Nic->MacText.size() + 1) * sizeof(CHAR16), Nic->MacText.c_str()));
    InitListHead(&Service->Children);
    InitListHead(&Service->Interfaces);
    Service->DefaultRouteTable = Ip4RouteTableCreate();
    Service->DefaultInterface = Ip4InterfaceCreate(nullptr, Nic->Handle, gImageHandle);
    InsertNodeAtHead(&Service->Interfaces, &Service->DefaultInterface->Link);
    EXPECT_EQ(Ip4Config2StateInit(&Service->Config), EFI_SUCCESS);
    mServices.push_back(Service);
    return Service;
  }
  static void Release(IP4_SERVICE* Service) {
    // The configuration goes first, while the interface and the route table it works on still
    // exist.
    Ip4Config2StateRelease(&Service->Config);
    if (Service->DefaultInterface != nullptr) {
      Ip4InterfaceRelease(Service->DefaultInterface, nullptr);
    }
    if (Service->DefaultRouteTable != nullptr) Ip4RouteTableRelease(Service->DefaultRouteTable);
    ReleasePool(Service->MacText);
    ReleasePool(Service);
  }
  void Stop(IP4_SERVICE* Service) {
    // Taken off the list first, so that TearDown does not release the service a second time.
    std::erase(mServices, Service);
    Release(Service);
  }

  static EFI_IP4_CONFIG2_PROTOCOL& Config(IP4_SERVICE* Service) { return Service->Config.Protocol; }
  static EFI_STATUS Set(IP4_SERVICE* Service, EFI_IP4_CONFIG2_DATA_TYPE Type,
                        std::vector<UINT8> Data) {
    // An empty vector is passed as size 0 with a null pointer, since its data() need not be null.
    return Config(Service).SetData(&Config(Service), Type, Data.size(),
                                   Data.empty() ? nullptr : Data.data());
  }
  static EFI_STATUS SetPolicy(IP4_SERVICE* Service, EFI_IP4_CONFIG2_POLICY Policy) {
    return Set(Service, Ip4Config2DataTypePolicy, RawBytes(Policy));
  }
  static EFI_STATUS SetManual(IP4_SERVICE* Service, UINT32 Address, UINT32 Mask) {
    return Set(Service, Ip4Config2DataTypeManualAddress,
               RawBytes(EFI_IP4_CONFIG2_MANUAL_ADDRESS{Wire(Address), Wire(Mask)}));
  }
  static std::vector<UINT8> Addresses(std::initializer_list<UINT32> List) {
    std::vector<UINT8> Bytes;
    for (const UINT32 Address : List) {
      const auto One = RawBytes(Wire(Address));
      Bytes.insert(Bytes.end(), One.begin(), One.end());
    }
    return Bytes;
  }
  static std::vector<UINT8> Get(IP4_SERVICE* Service, EFI_IP4_CONFIG2_DATA_TYPE Type,
                                EFI_STATUS* Status = nullptr) {
    // Asks twice: with size 0 to learn the size, then with a buffer of that size. For a type
    // without a value the first call already fails, and the caller gets an empty vector and the
    // status.
    UINTN Size = 0;
    EFI_STATUS Result = Config(Service).GetData(&Config(Service), Type, &Size, nullptr);
    std::vector<UINT8> Data(Size);
    if (Result == EFI_BUFFER_TOO_SMALL) {
      Result = Config(Service).GetData(&Config(Service), Type, &Size, Data.data());
    }
    if (Status != nullptr) *Status = Result;
    return EFI_ERROR(Result) ? std::vector<UINT8>{} : Data;
  }
  static EFI_IP4_CONFIG2_INTERFACE_INFO Info(IP4_SERVICE* Service,
                                             std::vector<EFI_IP4_ROUTE_TABLE>* Routes = nullptr) {
    const std::vector<UINT8> Bytes = Get(Service, Ip4Config2DataTypeInterfaceInfo);
    EFI_IP4_CONFIG2_INTERFACE_INFO Result{};
    // A failed Get gives no bytes and leaves Result zero.
    std::memcpy(&Result, Bytes.data(), std::min(Bytes.size(), sizeof(Result)));
    if (Routes != nullptr) {
      // The routes lie right behind the structure in the same block. They are copied out because
      // Bytes goes away on return, so callers use Routes and no pointer inside Result.
      Routes->resize(Result.RouteTableSize);
      std::memcpy(Routes->data(), Bytes.data() + sizeof(Result),
                  Result.RouteTableSize * sizeof(EFI_IP4_ROUTE_TABLE));
    }
    return Result;
  }
  std::vector<UINT8> Stored() {
    // Looks only at the first controller's variable, and gives an empty vector when there is none.
    const auto Found = Variables.Get(kMacText, EFI_IP4_CONFIG2_PROTOCOL::kGuid);
    return Found ? *Found : std::vector<UINT8>{};
  }

  // A deque, because emplace_back leaves its elements where they are: the installed protocols and
  // the tests' references point into them.
  std::deque<FakeNic> mNics;
  FakeDhcp mDhcp;
  EFI_HANDLE mNic = nullptr;
  std::vector<IP4_SERVICE*> mServices;
  UINTN mWrites = 0;
  PopUpConsole mConsole;
};

std::vector<UINT8> FromHex(const std::string& Hex) {
  std::vector<UINT8> Bytes;
  // Spaces may stand between bytes but not inside one: "e9ff 01" gives E9, FF and 01.
  for (UINTN At = 0; At + 1 < Hex.size();) {
    if (Hex[At] == ' ') {
      ++At;
      continue;
    }
    Bytes.push_back(static_cast<UINT8>(std::stoul(Hex.substr(At, 2), nullptr, 16)));
    At += 2;
  }
  return Bytes;
}

TEST_F(Ip4Config2Test, AFreshInterfaceIsStaticWithNothingSetAndStoresOnlyItsPolicy) {
  IP4_SERVICE* Service = Start();
  EFI_STATUS Status = EFI_SUCCESS;
  for (const auto Type :
       {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    Get(Service, Type, &Status);
    EXPECT_EQ(Status, EFI_NOT_FOUND) << Type;
  }
  EXPECT_EQ(Get(Service, Ip4Config2DataTypePolicy), RawBytes(Ip4Config2PolicyStatic));
  const EFI_IP4_CONFIG2_INTERFACE_INFO Shown = Info(Service);
  EXPECT_EQ(std::u16string(Shown.Name), u"eth0");
  EXPECT_EQ(Shown.HwAddressSize, 6u);
  EXPECT_EQ(std::memcmp(Shown.HwAddress.Addr, kMac, sizeof(kMac)), 0);
  // Checksum, one record, the policy record, the policy.
  EXPECT_EQ(Stored(), FromHex("e9ff0100 100000000400000001000000 00000000"));
  // The page is published on a child of the controller.
  EXPECT_EQ(std::u16string(HiiFetchString(Service->Config.Form.HiiHandle, Ip4Str::Help).CStr()),
            u"Configure network parameters. (MAC:525400123456)");
}

TEST_F(Ip4Config2Test, AStaticAddressAndGatewayAreRoutedShownAndStoredInTheirKnownBytes) {
  IP4_SERVICE* Service = Start();
  EFI_EVENT Changed = nullptr;
  // A plain event without a notify function. CheckEvent clears it when it finds it signalled, so a
  // later success proves a new signal.
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Changed), EFI_SUCCESS);
  ASSERT_EQ(Config(Service).RegisterDataNotify(&Config(Service), Ip4Config2DataTypeManualAddress,
                                               Changed),
            EFI_SUCCESS);
  // An event may watch one type only once, but it may watch another type as well, as it does
  // further down.
  EXPECT_EQ(Config(Service).RegisterDataNotify(&Config(Service), Ip4Config2DataTypeManualAddress,
                                               Changed),
            EFI_ACCESS_DENIED);
  ASSERT_EQ(SetManual(Service, Ip(10, 0, 2, 15), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Changed), EFI_SUCCESS);
  ASSERT_EQ(Set(Service, Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 2, 2)})), EFI_SUCCESS);
  EXPECT_EQ(Service->State, kIp4ServiceConfigured);

  std::vector<EFI_IP4_ROUTE_TABLE> Routes;
  const EFI_IP4_CONFIG2_INTERFACE_INFO Shown = Info(Service, &Routes);
  EXPECT_EQ(Ip4AddressOf(Shown.StationAddress), Ip(10, 0, 2, 15));
  EXPECT_EQ(Ip4AddressOf(Shown.SubnetMask), Ip(255, 255, 255, 0));
  ASSERT_EQ(Routes.size(), 2u);  // Longest prefix first.
  EXPECT_EQ(Ip4AddressOf(Routes[0].SubnetAddress), Ip(10, 0, 2, 0));
  // No gateway means that the subnet is reached directly. The other route has mask 0, so it
  // matches every destination and is the default.
  EXPECT_EQ(Ip4AddressOf(Routes[0].GatewayAddress), 0u);
  EXPECT_EQ(Ip4AddressOf(Routes[1].SubnetMask), 0u);
  EXPECT_EQ(Ip4AddressOf(Routes[1].GatewayAddress), Ip(10, 0, 2, 2));
  // The data lies in the reverse order of its records. The head and three records take 4 + 3 * 12
  // = 40 bytes, so the gateway is at 0x28, the address with its mask at 0x2C and the policy at
  // 0x34. Addresses stay in network order while the record fields are little-endian. The words
  // after the checksum fold to 0x12B8, whose complement 0xED47 is stored as 47 ed.
  EXPECT_EQ(Stored(), FromHex("47ed0300 340000000400000001000000 2c0000000800000002000000 "
                              "280000000400000003000000 0a000202 0a00020fffffff00 00000000"));

  // The same static policy again changes nothing, writes nothing, and still tells its watchers.
  ASSERT_EQ(Config(Service).RegisterDataNotify(&Config(Service), Ip4Config2DataTypePolicy, Changed),
            EFI_SUCCESS);
  const UINTN Writes = mWrites;
  EXPECT_EQ(SetPolicy(Service, Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Changed), EFI_SUCCESS);
  EXPECT_EQ(mWrites, Writes);
  EXPECT_EQ(
      Config(Service).UnregisterDataNotify(&Config(Service), Ip4Config2DataTypePolicy, Changed),
      EFI_SUCCESS);
  EXPECT_EQ(
      Config(Service).UnregisterDataNotify(&Config(Service), Ip4Config2DataTypePolicy, Changed),
      EFI_NOT_FOUND);
  gBS->CloseEvent(Changed);
}

TEST_F(Ip4Config2Test, RefusedValuesChangeNothing) {
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetManual(Service, Ip(10, 0, 2, 15), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  ASSERT_EQ(Set(Service, Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 2, 2)})), EFI_SUCCESS);
  ASSERT_EQ(Set(Service, Ip4Config2DataTypeDnsServer, Addresses({Ip(10, 0, 2, 3)})), EFI_SUCCESS);
  // Taken with address, gateway and server all set, so a refused value that wiped one of them
  // would show.
  const std::vector<UINT8> Before = Stored();
  struct Case {
    const char* What;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    std::vector<UINT8> Data;
    EFI_STATUS Expected;
  };
  // These run under the static policy, because under DHCP even good gateways and servers are
  // answered with EFI_WRITE_PROTECTED.
  const Case Cases[] = {
      {"interface information", Ip4Config2DataTypeInterfaceInfo, {1}, EFI_WRITE_PROTECTED},
      {"unknown type", Ip4Config2DataTypeMaximum, {1}, EFI_UNSUPPORTED},
      {"policy size", Ip4Config2DataTypePolicy, {1, 0}, EFI_BAD_BUFFER_SIZE},
      {"policy value", Ip4Config2DataTypePolicy, {2, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"address without mask", Ip4Config2DataTypeManualAddress,
       RawBytes(EFI_IP4_CONFIG2_MANUAL_ADDRESS{Wire(Ip(192, 168, 1, 1)), Wire(0)}),
       EFI_INVALID_PARAMETER},
      {"address size", Ip4Config2DataTypeManualAddress, {10, 0, 2, 15}, EFI_BAD_BUFFER_SIZE},
      {"gateway off the subnet", Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 3, 2)}),
       EFI_INVALID_PARAMETER},
      {"gateway twice", Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 2, 4), Ip(10, 0, 2, 4)}),
       EFI_INVALID_PARAMETER},
      {"gateway size", Ip4Config2DataTypeGateway, {10, 0, 2}, EFI_BAD_BUFFER_SIZE},
      {"DNS 0.0.0.0", Ip4Config2DataTypeDnsServer, Addresses({0}), EFI_INVALID_PARAMETER},
      {"DNS broadcast", Ip4Config2DataTypeDnsServer, Addresses({Ip(10, 0, 2, 3), 0xFFFFFFFF}),
       EFI_INVALID_PARAMETER},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(Set(Service, Each.Type, Each.Data), Each.Expected) << Each.What;
  }
  EXPECT_EQ(Stored(), Before);
  // A refused gateway list leaves the old gateway's route in place.
  std::vector<EFI_IP4_ROUTE_TABLE> Routes;
  Info(Service, &Routes);
  ASSERT_EQ(Routes.size(), 2u);
  EXPECT_EQ(Ip4AddressOf(Routes[1].GatewayAddress), Ip(10, 0, 2, 2));
  // A size other than 0 promises a buffer, so a null one is an error. Get passes size 0 when it
  // only wants to learn the size.
  UINTN Size = 4;
  EXPECT_EQ(Config(Service).GetData(&Config(Service), Ip4Config2DataTypePolicy, &Size, nullptr),
            EFI_INVALID_PARAMETER);

  // The same servers in another order change nothing.
  ASSERT_EQ(
      Set(Service, Ip4Config2DataTypeDnsServer, Addresses({Ip(10, 0, 2, 3), Ip(10, 0, 2, 9)})),
      EFI_SUCCESS);
  const UINTN Writes = mWrites;
  EXPECT_EQ(
      Set(Service, Ip4Config2DataTypeDnsServer, Addresses({Ip(10, 0, 2, 9), Ip(10, 0, 2, 3)})),
      EFI_SUCCESS);
  EXPECT_EQ(mWrites, Writes);
  // 0.0.0.0 without a mask is a configuration without an address.
  EXPECT_EQ(SetManual(Service, 0, 0), EFI_SUCCESS);
  EXPECT_TRUE(Service->DefaultInterface->Configured);
  EXPECT_EQ(Service->DefaultInterface->Address, 0u);
}

TEST_F(Ip4Config2Test, ADamagedVariableGivesWayToTheDefaults) {
  // Six bytes that claim one record, although head and record alone would need 16. They have to be
  // stored before Start, which reads them and then writes the defaults in their place.
  Variables.Set(kMacText, EFI_IP4_CONFIG2_PROTOCOL::kGuid, FromHex("00000100 1000"));
  Start();
  EXPECT_EQ(Stored(), FromHex("e9ff0100 100000000400000001000000 00000000"));
}

TEST_F(Ip4Config2Test, InterfacesTakeTheLowestFreeName) {
  const FakeNic& Two = mNics.emplace_back(0x57);
  const FakeNic& Three = mNics.emplace_back(0x58);
  IP4_SERVICE* First = Start();
  IP4_SERVICE* Second = Start(&Two);
  EXPECT_EQ(std::u16string(Info(Second).Name), u"eth1");
  // Frees eth0 while eth1 is still in use, so the next interface has to take the gap and not eth2.
  Stop(First);
  IP4_SERVICE* Third = Start(&Three);
  EXPECT_EQ(std::u16string(Info(Third).Name), u"eth0");
}

TEST_F(Ip4Config2Test, DhcpAsksForMaskRouterAndServersAndAppliesTheLeaseOnce) {
  OfferDhcp();
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetPolicy(Service, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Service->State, kIp4ServiceStarted);
  ASSERT_EQ(mDhcp.Options.size(), 1u);
  // Option 55, the parameter request list, with 3 codes: 1 for the subnet mask, 3 for the router
  // and 6 for the DNS servers.
  EXPECT_EQ(mDhcp.Options[0], (std::vector<UINT8>{55, 3, 1, 3, 6}));
  // Under DHCP these values come from the lease, so setting them by hand is refused.
  EXPECT_EQ(Set(Service, Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 2, 2)})),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(Service, Ip4Config2DataTypeDnsServer, Addresses({Ip(10, 0, 2, 3)})),
            EFI_WRITE_PROTECTED);

  mDhcp.Bind();
  EXPECT_EQ(Service->State, kIp4ServiceConfigured);
  std::vector<EFI_IP4_ROUTE_TABLE> Routes;
  EXPECT_EQ(Ip4AddressOf(Info(Service, &Routes).StationAddress), Ip(10, 0, 2, 15));
  ASSERT_EQ(Routes.size(), 2u);
  EXPECT_EQ(Ip4AddressOf(Routes[1].GatewayAddress), Ip(10, 0, 2, 2));
  EXPECT_EQ(Get(Service, Ip4Config2DataTypeDnsServer), Addresses({Ip(10, 0, 2, 3)}));
  // The child is given back once its lease has been applied, while the policy stays DHCP.
  EXPECT_EQ(mDhcp.Destroys, 1u);
  // Learned servers are not stored: the policy alone is.
  EXPECT_EQ(Stored(), FromHex("e8ff0100 100000000400000001000000 01000000"));
  // The lease is taken: asking for DHCP again starts nothing.
  EXPECT_EQ(SetPolicy(Service, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(mDhcp.Creates, 1u);
}

TEST_F(Ip4Config2Test, AnOfferThatIsNoStationLeavesTheServiceWithoutAnAddress) {
  OfferDhcp();
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetPolicy(Service, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  mDhcp.Bind(Ip(10, 0, 2, 15), Ip(255, 0, 255, 0));
  EXPECT_EQ(Service->State, kIp4ServiceStarted);
  EXPECT_EQ(Ip4AddressOf(Info(Service).StationAddress), 0u);
  EXPECT_EQ(mDhcp.Destroys, 1u);
  // Without a lease the policy starts DHCP again.
  EXPECT_EQ(SetPolicy(Service, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(mDhcp.Creates, 2u);
}

TEST_F(Ip4Config2Test, DhcpWaitsForItsServiceButNotPastTheInterfacesRelease) {
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetPolicy(Service, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  // No DHCP service is there yet, so the policy alone creates no child; installing the service
  // does.
  EXPECT_EQ(mDhcp.Creates, 0u);
  OfferDhcp();
  EXPECT_EQ(mDhcp.Creates, 1u);
  mDhcp.Bind();
  EXPECT_EQ(Ip4AddressOf(Info(Service).StationAddress), Ip(10, 0, 2, 15));

  // Released while waiting: a service that appears later calls into nothing.
  Stop(Service);
  // Taken away so that the next interface has to wait too. With the service in place there would
  // be no wait to break off.
  gBS->UninstallProtocolInterface(mNic, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &mDhcp.Binding);
  IP4_SERVICE* Waiting = Start();
  ASSERT_EQ(SetPolicy(Waiting, Ip4Config2PolicyDhcp), EFI_SUCCESS);
  Stop(Waiting);
  // Counted after the interface has gone, so a notification left behind by it would show as one
  // more child.
  const UINTN Creates = mDhcp.Creates;
  OfferDhcp();
  EXPECT_EQ(mDhcp.Creates, Creates);
}

// ---- The page -------------------------------------------------------------------------------

class Ip4FormTest : public Ip4Config2Test {
 protected:
  // Put copies no terminator and relies on the zeroed Data for it, so each text has to be shorter
  // than its field. DhcpEnable stays 0, which makes this a static page.
  static IP4_CONFIG2_IFR_NVDATA Page(const CHAR16* Address, const CHAR16* Mask,
                                     const CHAR16* Gateway, const CHAR16* Dns) {
    IP4_CONFIG2_IFR_NVDATA Data{};
    Data.Configure = 1;
    const auto Put = [](auto& Field, const CHAR16* Text) {
      std::copy_n(Text, std::char_traits<CHAR16>::length(Text), Field);
    };
    Put(Data.StationAddress, Address);
    Put(Data.SubnetMask, Mask);
    Put(Data.GatewayAddress, Gateway);
    Put(Data.DnsAddress, Dns);
    return Data;
  }
  // The browser's text of a block of Size bytes at offset 0.
  static PoolString Text(IP4_SERVICE* Service, const void* Block, UINTN Size) {
    // The header names the form set, the variable store and the child handle, so the text is
    // addressed to the page of this one service.
    const PoolString Header = HiiConstructConfigHdr(kIp4Config2FormSetGuid, kIp4Config2VarstoreName,
                                                    Service->Config.Form.ChildHandle);
    CHAR16 Request[512];
    UnicodeFormatFromAscii(Request, "%s&OFFSET=0&WIDTH=%04X", Header.CStr(), Size);
    EFI_STRING Result = nullptr;
    const CHAR16* Progress = nullptr;
    EXPECT_EQ(
        gHiiConfigRouting->BlockToConfig(
            gHiiConfigRouting, Request, static_cast<const UINT8*>(Block), Size, &Result, &Progress),
        EFI_SUCCESS);
    // BlockToConfig allocates Result, and the PoolString returned here takes over freeing it.
    return PoolString::Adopt(Result);
  }
  // Calls the page's own RouteConfig directly, so its status reaches the test unchanged.
  static EFI_STATUS Route(IP4_SERVICE* Service, const PoolString& Configuration) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Access = Service->Config.Form.ConfigAccess;
    const CHAR16* Progress = nullptr;
    return Access.RouteConfig(&Access, Configuration.CStr(), &Progress);
  }
  static IP4_CONFIG2_IFR_NVDATA Filled(IP4_SERVICE* Service) {
    // Zeroed first, so a field that Ip4FormFill leaves alone reads as 0 or as empty text.
    IP4_CONFIG2_IFR_NVDATA Data{};
    Ip4FormFill(&Service->Config, Data);
    return Data;
  }
};

TEST_F(Ip4FormTest, SavedValuesAreAppliedAndShownAgain) {
  IP4_SERVICE* Service = Start();
  const auto Data = Page(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 10.0.2.4");
  ASSERT_EQ(Route(Service, Text(Service, &Data, sizeof(Data))), EFI_SUCCESS);
  EXPECT_EQ(Get(Service, Ip4Config2DataTypeGateway), Addresses({Ip(10, 0, 2, 2)}));
  EXPECT_EQ(Get(Service, Ip4Config2DataTypeDnsServer),
            Addresses({Ip(10, 0, 2, 3), Ip(10, 0, 2, 4)}));
  EXPECT_EQ(Service->Config.FormSaved.DnsAddressCount, 2u);
  const IP4_CONFIG2_IFR_NVDATA Shown = Filled(Service);
  EXPECT_EQ(Shown.Configure, 1);
  EXPECT_EQ(Shown.DhcpEnable, 0);
  EXPECT_EQ(std::u16string(Shown.StationAddress), u"10.0.2.15");
  EXPECT_EQ(std::u16string(Shown.GatewayAddress), u"10.0.2.2");
  EXPECT_EQ(std::u16string(Shown.DnsAddress), u"10.0.2.3 10.0.2.4");

  // DHCP checked: only the policy changes, and the page shows no address until DHCP gives one.
  OfferDhcp();
  // The address differs from the saved one and the mask is no mask at all. The save still
  // succeeds, because neither counts while DHCP is checked.
  IP4_CONFIG2_IFR_NVDATA Dhcp = Page(u"10.0.2.99", u"x", u"", u"");
  Dhcp.DhcpEnable = 1;
  ASSERT_EQ(Route(Service, Text(Service, &Dhcp, sizeof(Dhcp))), EFI_SUCCESS);
  EXPECT_EQ(Get(Service, Ip4Config2DataTypePolicy), RawBytes(Ip4Config2PolicyDhcp));
  EXPECT_EQ(Filled(Service).Configure, 0);
  mDhcp.Bind();
  EXPECT_EQ(Filled(Service).DhcpEnable, 1);
}

TEST_F(Ip4FormTest, GatewayZeroClearsTheGatewayAndStillSetsTheServers) {
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetManual(Service, Ip(10, 0, 2, 15), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  ASSERT_EQ(Set(Service, Ip4Config2DataTypeGateway, Addresses({Ip(10, 0, 2, 2)})), EFI_SUCCESS);
  const auto Data = Page(u"10.0.2.16", u"255.255.255.0", u"0.0.0.0", u"10.0.2.3");
  ASSERT_EQ(Ip4FormApply(Data, &Service->Config), EFI_SUCCESS);
  EFI_STATUS Status = EFI_SUCCESS;
  Get(Service, Ip4Config2DataTypeGateway, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(Service, Ip4Config2DataTypeDnsServer), Addresses({Ip(10, 0, 2, 3)}));
  // A missing gateway shows as 0.0.0.0, and the rest is still shown.
  const IP4_CONFIG2_IFR_NVDATA Shown = Filled(Service);
  EXPECT_EQ(std::u16string(Shown.StationAddress), u"10.0.2.16");
  EXPECT_EQ(std::u16string(Shown.GatewayAddress), u"0.0.0.0");
  EXPECT_EQ(std::u16string(Shown.DnsAddress), u"10.0.2.3");
}

TEST_F(Ip4FormTest, RefusedPageValuesPopUpAndApplyNothing) {
  IP4_SERVICE* Service = Start();
  struct Case {
    IP4_CONFIG2_IFR_NVDATA Data;
    const CHAR16* Message;
  };
  // Each page is wrong in one field alone: a mask with a hole, the broadcast address of its
  // subnet, a gateway outside the subnet, and a second server that parses but cannot be a server.
  const Case Cases[] = {
      {Page(u"10.0.2.15", u"255.0.255.0", u"10.0.2.2", u""), u"Invalid Subnet Mask!"},
      {Page(u"10.0.2.255", u"255.255.255.0", u"10.0.2.2", u""), u"Invalid IP address!"},
      {Page(u"10.0.2.15", u"255.255.255.0", u"10.0.3.2", u""), u"Invalid Gateway!"},
      {Page(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 0.0.0.0"),
       u"Invalid Dns Server!"},
  };
  for (const Case& Each : Cases) {
    // Cleared for each case, since a message left from an earlier one could satisfy the search.
    PopUpConsole::Shown.clear();
    EXPECT_EQ(Ip4FormApply(Each.Data, &Service->Config), EFI_INVALID_PARAMETER);
    EXPECT_NE(PopUpConsole::Shown.find(Each.Message), std::u16string::npos)
        << std::string(Each.Message, Each.Message + 10);
  }
  // The gateway and server cases carry a good address, so finding none stored shows that the whole
  // page is checked before a value is set.
  EFI_STATUS Status = EFI_SUCCESS;
  Get(Service, Ip4Config2DataTypeManualAddress, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);

  // A DNS text that does not parse is shown and the address goes in without servers.
  PopUpConsole::Shown.clear();
  EXPECT_EQ(Ip4FormApply(Page(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 x"),
                         &Service->Config),
            EFI_SUCCESS);
  EXPECT_NE(PopUpConsole::Shown.find(u"Invalid Dns Server!"), std::u16string::npos);
  Get(Service, Ip4Config2DataTypeDnsServer, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(Ip4FormTest, RouteConfigTakesNoMoreThanTheVarstoreAndReadsFieldsWithinThem) {
  IP4_SERVICE* Service = Start();
  // One CHAR16 more than the variable store holds. The page at its front is valid, so the size is
  // the only reason to refuse it.
  std::vector<UINT8> Larger(sizeof(IP4_CONFIG2_IFR_NVDATA) + 2);
  auto Data = Page(u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"");
  std::memcpy(Larger.data(), &Data, sizeof(Data));
  EXPECT_EQ(Route(Service, Text(Service, Larger.data(), Larger.size())), EFI_INVALID_PARAMETER);
  EFI_STATUS Status = EFI_SUCCESS;
  Get(Service, Ip4Config2DataTypeManualAddress, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);

  // A DNS field full to its last character, with no terminator: read within it, and refused as
  // text that is no list of addresses.
  std::fill(std::begin(Data.DnsAddress), std::end(Data.DnsAddress), u'1');
  EXPECT_EQ(Route(Service, Text(Service, &Data, sizeof(Data))), EFI_SUCCESS);
  Get(Service, Ip4Config2DataTypeDnsServer, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(Ip4FormTest, TheDnsFieldShowsOnlyWholeAddresses) {
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetManual(Service, Ip(10, 0, 2, 15), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  std::vector<UINT32> Servers;
  // The last octets run from 100 to 119 and all have three digits, so each address is 15
  // characters long.
  for (UINT8 Index = 0; Index < 20; ++Index) Servers.push_back(Ip(192, 168, 100, 100 + Index));
  std::vector<UINT8> Bytes;
  for (const UINT32 Server : Servers) {
    const auto One = RawBytes(Wire(Server));
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  ASSERT_EQ(Set(Service, Ip4Config2DataTypeDnsServer, Bytes), EFI_SUCCESS);
  const IP4_CONFIG2_IFR_NVDATA Shown = Filled(Service);
  const std::u16string Text(Shown.DnsAddress);
  // 15 addresses of 15 characters and their spaces fit into the 254 characters; a 16th does not.
  EXPECT_EQ(Text.size(), 15u * 15 + 14);
  EXPECT_EQ(Text.substr(Text.size() - 15), u"192.168.100.114");
}

TEST_F(Ip4FormTest, ThePageChecksAMaskAsItIsEntered) {
  IP4_SERVICE* Service = Start();
  ASSERT_EQ(SetManual(Service, Ip(10, 0, 2, 15), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  // Type and Look line up the steps of a visit, and Browse plays them. The message has to come
  // from entering the mask, as the test saves nothing.
  Type(u"Local NetMask", u"255.0.255.0");
  Look([](const Screen& Shown) { EXPECT_EQ(Shown[u"Local IP Address"].Text, u"10.0.2.15"); });
  PopUpConsole::Shown.clear();
  EXPECT_EQ(Browse(Service->Config.Form.HiiHandle), EFI_SUCCESS);
  EXPECT_NE(PopUpConsole::Shown.find(u"Invalid Subnet Mask!"), std::u16string::npos);
}

}  // namespace
