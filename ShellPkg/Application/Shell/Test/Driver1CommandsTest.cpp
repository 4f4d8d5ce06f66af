// The driver and device commands at the prompt, over a fake driver that manages one controller
// with one child and has configuration and diagnostics.
#include <string>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

#include "CommandSetTest.h"

namespace {

// Runs shell command lines against a made-up driver and compares the console text and the
// lasterror variable with what is expected. FakeDriver installs a controller handle and a driver
// handle in the boot services' database, and the commands reach its callbacks through the
// protocols found there. The callbacks have no captures, so they find the object through the
// static Self and note diagnostics and configuration requests in Calls. A test has to connect the
// driver before there is a child handle or a managed controller to look at, and lasterror is read
// straight after the command it belongs to.
constexpr EFI_GUID kMarkerGuid = "9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F061"_guid;
constexpr EFI_GUID kControllerGuid = "9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F062"_guid;
constexpr EFI_GUID kChildGuid = "9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F063"_guid;

// Packed because device path nodes must lie back to back: a reader steps from one to the next by
// the length in each header. A vendor node is 4 bytes of header and 16 of GUID, so this path is 20
// + 4 = 24 bytes.
struct [[gnu::packed]] OneNodePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct [[gnu::packed]] TwoNodePath {
  VENDOR_DEVICE_PATH Vendor;
  VENDOR_DEVICE_PATH Child;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The length is stored as two bytes, low byte first. The node is 4 bytes long, so the pair is {4,
// 0}.
constexpr EFI_DEVICE_PATH_PROTOCOL kEnd{
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
OneNodePath mControllerPath{{kNodeHeader<VENDOR_DEVICE_PATH>, kControllerGuid}, kEnd};
// Repeats the controller's node before adding its own, since a child's device path extends that of
// its parent.
TwoNodePath mChildPath{{kNodeHeader<VENDOR_DEVICE_PATH>, kControllerGuid},
                       {kNodeHeader<VENDOR_DEVICE_PATH>, kChildGuid},
                       kEnd};

struct FakeDriver {
  // The object the callbacks work on, set by the constructor. There is one slot, so one FakeDriver
  // can be in use at a time.
  static FakeDriver* Self;

  EFI_HANDLE Controller = nullptr;
  // Null until Start has run. Its number can therefore be taken only after a connect.
  EFI_HANDLE Child = nullptr;
  EFI_HANDLE Driver = nullptr;
  UINT8 Marker = 0;
  // These two results are what the callbacks return. A test changes them to make the driver fail
  // without touching the callbacks.
  EFI_STATUS DiagnosticsResult = EFI_SUCCESS;
  EFI_STATUS SetOptionsResult = EFI_SUCCESS;
  // The driver's own, kept in pool so that a caller freeing it shows.
  EFI_GUID* ErrorType = static_cast<EFI_GUID*>(AllocZeroPool(sizeof(EFI_GUID)));
  // One entry per diagnostics or configuration request, in order of arrival. An empty list proves
  // that a command was refused before it reached the driver.
  std::vector<std::string> Calls;

  // The three callbacks are Supported, Start and Stop, followed by the version 0x2A that the
  // listings print. Managing a controller means holding its marker protocol open BY_DRIVER.
  EFI_DRIVER_BINDING_PROTOCOL Binding{
      [](EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL*)
          EFIAPI {
            void* Interface = nullptr;
            // Tries the same open that Start will make. It fails on a handle without the marker
            // and on one that is already managed, so the driver is not started twice.
            RETURN_IF_ERROR(gBS->OpenProtocol(Handle, &kMarkerGuid, &Interface,
                                              This->DriverBindingHandle, Handle,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER));
            // The trial open has to be undone, or the open in Start would find the protocol
            // already taken by this same driver.
            return gBS->CloseProtocol(Handle, &kMarkerGuid, This->DriverBindingHandle, Handle);
          },
      [](EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL*)
          EFIAPI {
            void* Interface = nullptr;
            RETURN_IF_ERROR(gBS->OpenProtocol(Handle, &kMarkerGuid, &Interface,
                                              This->DriverBindingHandle, Handle,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER));
            // A null handle makes the install below create a new one. A value left from an earlier
            // connect would instead name a handle that Stop has already taken apart.
            Self->Child = nullptr;
            RETURN_IF_ERROR(gBS->InstallProtocolInterface(
                &Self->Child, &EFI_DEVICE_PATH_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE, &mChildPath));
            // This open record is what ties the child to the controller and driver in the handle
            // database. Without it the new handle would be unrelated to the controller, and the
            // listings would have no child to show.
            return gBS->OpenProtocol(Handle, &kMarkerGuid, &Interface, This->DriverBindingHandle,
                                     Self->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
          },
      [](EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINTN Count, EFI_HANDLE* Children)
          EFIAPI {
            // Stop is called with the children first and then with a count of 0 to release the
            // controller itself. Disconnecting the one child thus gives two calls: Count 1, then
            // Count 0.
            if (Count == 0) {
              return gBS->CloseProtocol(Handle, &kMarkerGuid, This->DriverBindingHandle, Handle);
            }
            // Closes with the same agent and child handle that Start opened with, as a close must
            // match its open. One child is all Start creates, so Children[0] is enough.
            gBS->CloseProtocol(Handle, &kMarkerGuid, This->DriverBindingHandle, Children[0]);
            // The device path is the child's sole protocol, so removing it makes the handle itself
            // disappear.
            return gBS->UninstallProtocolInterface(Children[0], &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                   &mChildPath);
          },
      0x2A,
      nullptr,
      nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Names{
      [](EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, const CHAR16** Name) EFIAPI {
        *Name = u"Fake Driver With A Name Longer Than The Column";
        return EFI_SUCCESS;
      },
      [](EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Handle, EFI_HANDLE Child, const CHAR8*,
         const CHAR16** Name) EFIAPI {
        // Names are given for this controller alone. The child is named through the pair of
        // controller and child, not by passing its handle as the controller.
        if (Handle != Self->Controller) return EFI_UNSUPPORTED;
        *Name = Child == nullptr ? u"Fake Controller" : u"Fake Child";
        return EFI_SUCCESS;
      },
      "en-US"};
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL Diagnostics{
      [](EFI_DRIVER_DIAGNOSTICS2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, EFI_DRIVER_DIAGNOSTIC_TYPE Type,
         const CHAR8* Language, EFI_GUID** ErrorType, UINTN* Size, CHAR16** Buffer) EFIAPI {
        // Type is written as a number, so an extended run in English is noted as "diag 1 en-US".
        Self->Calls.push_back("diag " + std::to_string(Type) + " " + Language);
        *ErrorType = Self->ErrorType;
        // A fresh pool copy for each call, with ownership passed to the caller by Release.
        // ErrorType above is handed out too but stays the driver's, and the drvdiag test depends
        // on this difference.
        PoolString Text = PoolString::CopyOf(u"bad");
        *Size = Text.Length();
        *Buffer = Text.Release();
        return Self->DiagnosticsResult;
      },
      "en-US"};
  EFI_DRIVER_CONFIGURATION2_PROTOCOL Configuration{
      [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE Handle, EFI_HANDLE, const CHAR8*,
         EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) EFIAPI {
        // A null controller handle asks for the options of the driver as a whole, so the note
        // tells the two kinds of request apart.
        Self->Calls.push_back(Handle == nullptr ? "set driver" : "set controller");
        *Action = EfiDriverConfigurationActionNone;
        return Self->SetOptionsResult;
      },
      [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE) EFIAPI {
        Self->Calls.push_back("valid");
        return EFI_SUCCESS;
      },
      [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, UINT32 Type,
         EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) EFIAPI {
        Self->Calls.push_back("defaults " + std::to_string(Type));
        *Action = EfiDriverConfigurationActionNone;
        return EFI_SUCCESS;
      },
      "en-US"};

  FakeDriver() {
    Self = this;
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                               &mControllerPath, &kMarkerGuid, &Marker, nullptr),
        EFI_SUCCESS);
    EXPECT_EQ(
        gBS->InstallMultipleProtocolInterfaces(
            &Driver, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &Binding,
            &EFI_COMPONENT_NAME2_PROTOCOL::kGuid, &Names, &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid,
            &Diagnostics, &EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid, &Configuration, nullptr),
        EFI_SUCCESS);
    // The handle is not known until the install above has created it. The protocol was installed
    // by address, so filling it in now is in time, but it must be done before any connect because
    // the opens name it as their agent.
    Binding.DriverBindingHandle = Driver;
    Binding.ImageHandle = Driver;
    EXPECT_EQ(HandleParsingRegisterGuidName(kMarkerGuid, u"FakeMarker"), EFI_SUCCESS);
  }
  // The block must still be allocated here. A command that had freed it would turn this into a
  // second free.
  ~FakeDriver() { gBS->FreePool(ErrorType); }
};
FakeDriver* FakeDriver::Self = nullptr;

class Driver1CommandsTest : public CommandSetTest {
 protected:
  // Clears the transcript first, so the text returned is that of this one command. It is a copy
  // and stays valid when later commands run.
  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    return Console.Transcript;
  }
  std::u16string Run(const std::u16string& Line) { return Run(Line.c_str()); }
  // Writes a handle the way a command expects or prints it. Handle number 5 becomes "05" by
  // default, " 5" with %2x and "5" with %x, as the tables pad differently from the messages.
  static std::u16string Hex(EFI_HANDLE Handle, const CHAR16* Format = u"%02x") {
    const PoolString Text = Formatted(Format, HandleParsingGetHandleIndex(Handle));
    return std::u16string{Text.View()};
  }

  // As a member it is built after the base fixture and destroyed before it, so the boot services
  // it calls are there for its whole life.
  FakeDriver Fake;
};

// The steps build on each other: the listings need the connect before them, and the checks after
// the disconnect rely on the controller being unmanaged.
TEST_F(Driver1CommandsTest, ConnectDisconnectAndTheListingsFollowTheDriverModel) {
  const std::u16string Ctrl = Hex(Fake.Controller);
  const std::u16string Drv = Hex(Fake.Driver);
  EXPECT_EQ(Run(u"connect " + Ctrl + u" " + Drv),
            u"Connect - Handle [" + Ctrl + u"] Result Success.\r\n");
  const std::u16string Child = Hex(Fake.Child);
  // The name is cut to its column in the table and whole in standard format.
  EXPECT_NE(Run(u"drivers")
                .find(Hex(Fake.Driver, u"%2x") +
                      u" 0000002A B - X  1  1 Fake Driver With A Name Longer Than \r\n"),
            std::u16string::npos);
  EXPECT_NE(Run(u"drivers -sfo")
                .find(u"DriversInfo,\"" + Hex(Fake.Driver, u"%x") +
                      u"\",\"2A\",\"B\",\"N\",\"Y\",\"1\",\"1\","
                      u"\"Fake Driver With A Name Longer Than The Column\",\"\"\r\n"),
            std::u16string::npos);
  // The three numbers in a row count parents, drivers and children. The controller shows 0, 1, 1
  // as a root with one driver and one child.
  const std::u16string Devices = Run(u"devices");
  EXPECT_NE(Devices.find(Hex(Fake.Controller, u"%4x") + u" R - X  0  1   1 Fake Controller\r\n"),
            std::u16string::npos);
  // The driver opened nothing on the child: it is its parent's, and nobody manages it.
  EXPECT_NE(Devices.find(Hex(Fake.Child, u"%4x") + u" D - -  1  0   0 Fake Child\r\n"),
            std::u16string::npos);
  // Each level stands two blanks further in.
  EXPECT_EQ(Run(u"devtree " + Ctrl),
            u" Ctrl[" + Ctrl + u"] Fake Controller\r\n   Ctrl[" + Child + u"] Fake Child\r\n");
  EXPECT_NE(Run(u"openinfo " + Ctrl)
                .find(u"  Drv[" + Drv + u"] Ctrl[" + Child +
                      u"] Cnt(01) Child     Image(Fake Driver With A Name "
                      u"Longer Than The Column)\r\n"),
            std::u16string::npos);
  EXPECT_EQ(Run(u"disconnect " + Ctrl + u" " + Drv + u" " + Child),
            u"Disconnect - (" + Ctrl + u"," + Drv + u"," + Child + u") Result Success.\r\n");
  // The last child gone, the driver lets go of the controller too.
  EXPECT_EQ(Run(u"devtree " + Ctrl), u" Ctrl[" + Ctrl + u"] VenHw(" +
                                         std::u16string{u"9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F062"} +
                                         u")\r\n");
  // The device comes before the driver, so swapped handles make the controller fail as a driver.
  EXPECT_EQ(Run(u"disconnect " + Drv + u" " + Ctrl),
            u"disconnect: Handle [" + Ctrl + u"] is not a valid driver handle\r\n");
  EXPECT_EQ(Run(u"connect " + Ctrl + u" " + Drv + u" " + Ctrl), u"connect: Too many arguments\r\n");
  // reconnect takes the child handle that connect alone refuses.
  EXPECT_EQ(Run(u"reconnect " + Ctrl + u" " + Drv + u" " + Ctrl),
            u"Disconnect - (" + Ctrl + u"," + Drv + u"," + Ctrl + u") Result Success.\r\n" +
                u"Connect - Handle [" + Ctrl + u"] Result Success.\r\n");
  EXPECT_EQ(Run(u"connect -c 1"), u"connect: Too many arguments\r\n");
  EXPECT_EQ(Run(u"disconnect -nc"), u"disconnect: Too few arguments\r\n");
  EXPECT_EQ(Run(u"connect zz"), u"connect: Handle - 'zz' not found\r\n");
  // Belongs to the last command run, the one with 'zz'. The value 2 is the invalid parameter
  // status.
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
}

TEST_F(Driver1CommandsTest, DhFindsProtocolsByNameOrGuidInEitherCase) {
  const std::u16string Drv = Hex(Fake.Driver);
  const std::u16string ByName = Run(u"dh -p DriverDiagnostics2");
  EXPECT_TRUE(
      ByName.starts_with(u"Handle dump by protocol 'DriverDiagnostics2'\r\n" + Drv + u": "));
  // The whole text must match, heading included, so a GUID typed in lower case is turned back into
  // the protocol's name. The braced form below is taken as a name and not found.
  EXPECT_EQ(Run(u"dh -p 4d330321-025f-4aac-90d8-5ed900173b63"), ByName);
  EXPECT_EQ(Run(u"dh decode -p {4D330321-025F-4AAC-90D8-5ED900173B63}"),
            u"Protocol Name '{4D330321-025F-4AAC-90D8-5ED900173B63}' could not be identified.\r\n");
  EXPECT_EQ(Run(u"dh decode -p DriverDiagnostics2"),
            u"DriverDiagnostics2: 4D330321-025F-4AAC-90D8-5ED900173B63\r\n");
  EXPECT_EQ(Run(u"dh " + Drv + u" -p BlockIO"), u"dh: Too many arguments\r\n");
  EXPECT_EQ(Run(u"dh -p NoSuchThing"), u"Protocol Name 'NoSuchThing' could not be identified.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // Nothing was connected in this test, hence no managed controllers in the dump.
  EXPECT_NE(Run(u"dh -d " + Drv)
                .find(u"   Driver Version     : 0000002A\r\n"
                      u"   Driver Type        : <Unknown>\r\n"
                      u"   Configuration      : YES\r\n"
                      u"   Diagnostics        : YES\r\n"
                      u"   Managing           : None\r\n"),
            std::u16string::npos);
}

TEST_F(Driver1CommandsTest, DrvdiagRunsAndFreesOnlyTheDriversText) {
  const std::u16string Ctrl = Hex(Fake.Controller);
  const std::u16string Drv = Hex(Fake.Driver);
  Run(u"connect " + Ctrl + u" " + Drv);
  // Without flags the command lists what could be run. The single entry in Calls further down
  // shows that no diagnostic was started here.
  EXPECT_EQ(Run(u"drvdiag"), u"Available Diagnostics.\r\nDriver [" + Drv + u"]: \r\n  Drv[" + Drv +
                                 u"] Ctrl[" + Ctrl + u"] Child[00]\r\n");
  Fake.DiagnosticsResult = EFI_DEVICE_ERROR;
  EXPECT_EQ(Run(u"drvdiag -e -l en-US " + Drv),
            u"DrvDiag - (" + Drv + u"," + Ctrl + u",00) Result Device Error.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"diag 1 en-US"}));
  // The driver's GUID must still be an allocated block after the run, while the text buffer was
  // the command's to free.
  EXPECT_TRUE(Memory.TypeOf(Fake.ErrorType).has_value());
  EXPECT_EQ(Run(u"drvdiag -s -e"), u"drvdiag: Too many arguments\r\n");
  // The controller is no child of itself. The refusal prints nothing and shows only in lasterror.
  EXPECT_EQ(Run(u"drvdiag -c " + Drv + u" " + Ctrl + u" " + Ctrl), u"");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
}

TEST_F(Driver1CommandsTest, DrvcfgRefusesWhatWouldFallBackOrBeIgnored) {
  const std::u16string Ctrl = Hex(Fake.Controller);
  const std::u16string Drv = Hex(Fake.Driver);
  Run(u"connect " + Ctrl + u" " + Drv);
  // A handle that is no number must not widen the request to every driver.
  EXPECT_EQ(Run(u"drvcfg -f 0 zz"), u"drvcfg: Handle - 'zz' not found\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  const auto Disk = MakeDisk({});
  EXPECT_EQ(Run(u"drvcfg -s -o out.bin"), u"drvcfg: Flags conflict with - '-s' and '-o'\r\n");
  EXPECT_EQ(Run(u"drvcfg -f 1 -i empty.txt"), u"drvcfg: Flags conflict with - '-f' and '-i'\r\n");
  EXPECT_EQ(Run(u"drvcfg -f 1 -v"), u"drvcfg: Flags conflict with - '-v' and '-f'\r\n");
  // None of the refused commands got through. Had one done so, an entry such as "defaults 0" or
  // "defaults 1" would be here.
  EXPECT_TRUE(Fake.Calls.empty());
  // Options that the driver did not take are a failure of the command.
  Fake.SetOptionsResult = EFI_DEVICE_ERROR;
  EXPECT_EQ(Run(u"drvcfg -s " + Drv),
            u"Set Configuration Options\r\nDriver[" + Drv +
                u"]  Ctrl[--]  Lang[en-US]    Driver Configuration - Options not set. Status = "
                u"Device Error\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"drvcfg -v " + Drv + u" " + Ctrl),
            u"Validate Configuration Options\r\nDriver[" + Drv + u"]  Ctrl[" + Ctrl +
                u"]  Lang[en-US]    Driver Configuration - Options valid\r\n");
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"set driver", "valid"}));
}

TEST_F(Driver1CommandsTest, DrvcfgImportChecksTheWholeFileFirst) {
  // A list header is 16 bytes of GUID and a length; a package header a 24-bit length and a type.
  struct Case {
    // The backslashes are doubled so that the escapes reach the printf of the host's shell
    // unchanged. No zero byte stands in the C string itself, where it would end the text early.
    const char* Bytes;
    const char* Why;
  };
  const Case kCases[] = {
      {"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\000\\0\\0\\0", "a list of length 0"},
      {"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\377\\377\\0\\0", "a list past the file"},
      {"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\030\\0\\0\\0\\0\\0\\0\\010",
       "a package of length 0"},
      {"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\034\\0\\0\\0\\010\\0\\0\\010"
       "\\001\\001\\030\\0",
       "a device path without its end"},
      {"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0", "a file shorter than a list header"},
  };
  std::string Setup;
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    // Pipes the bytes into a file on the disk image, giving bad0.bin, bad1.bin and so on. Each
    // command ends in &&, so the text needs something after it and a failed copy stops the chain.
    Setup += std::string{"printf '"} + kCases[Index].Bytes + "' | mcopy -i $I - ::bad" +
             std::to_string(Index) + ".bin && ";
  }
  const auto Disk = MakeDisk({}, Setup);
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    const std::string Name = "bad" + std::to_string(Index) + ".bin";
    const std::u16string Name16{Name.begin(), Name.end()};
    // All the malformed files must give the same read error, so the reason is added to the output
    // to tell which case failed.
    EXPECT_EQ(Run(u"drvcfg -i " + Name16), u"drvcfg: Read file error - '" + Name16 + u"'\r\n")
        << kCases[Index].Why;
    EXPECT_EQ(Variable(u"lasterror"), u"0x7") << kCases[Index].Why;
  }
}

TEST_F(Driver1CommandsTest, ConnectConsolesReadsNoFurtherThanTheVariable) {
  // A node that claims more bytes than the variable holds.
  const UINT8 Broken[] = {0x01, 0x01, 0xF0, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  ASSERT_EQ(gRT->SetVariable(u"ConIn", &kGlobalVariableGuid, HostVariables::kLasting,
                             sizeof(Broken), Broken),
            EFI_SUCCESS);
  // The console variable is unusable, so the command must fail with device error, 7, and print
  // nothing.
  EXPECT_EQ(Run(u"connect -c"), u"");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"connect -c -r"), u"connect: Too many arguments\r\n");
}

TEST_F(Driver1CommandsTest, DevtreeShowsEveryRootAfterAHandleIsGone) {
  OneNodePath Paths[2] = {
      {{kNodeHeader<VENDOR_DEVICE_PATH>, "9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F065"_guid}, kEnd},
      {{kNodeHeader<VENDOR_DEVICE_PATH>, "9A3C1E57-40B2-4F6D-8E19-C2D7A5B3F066"_guid}, kEnd}};
  // Null handles make each install create a handle of its own. Their device paths extend no other
  // and no driver made them, so both are roots.
  EFI_HANDLE Roots[2] = {};
  for (UINTN Index = 0; Index < 2; ++Index) {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Roots[Index], &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                            EFI_NATIVE_INTERFACE, &Paths[Index]),
              EFI_SUCCESS);
  }
  const std::u16string Later = u"Ctrl[" + Hex(Roots[1]) + u"] VenHw(";
  // The handle to be removed must have the lower number. Otherwise the gap would come after the
  // root being looked for, and a walk that stopped at the gap would still pass.
  ASSERT_LT(HandleParsingGetHandleIndex(Roots[0]), HandleParsingGetHandleIndex(Roots[1]));
  EXPECT_NE(Run(u"devtree").find(Later), std::u16string::npos);
  // The earlier number names nothing now; the later root is still a root.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Roots[0], &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Paths[0]),
            EFI_SUCCESS);
  EXPECT_NE(Run(u"devtree").find(Later), std::u16string::npos);
  // A number without a handle is skipped, not reported as an error.
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
}

}  // namespace
