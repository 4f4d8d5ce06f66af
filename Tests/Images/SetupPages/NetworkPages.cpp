// Two network ports, each with a setup page on a device path that ends in its MAC address, for the
// device manager's network device list.
#include <algorithm>

#include <Library/HiiFormBuilder.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>

#include "Fixtures.h"

namespace {

enum Str : EFI_STRING_ID { kTitle = 2, kHelp, kLine };

struct [[gnu::packed]] PortPath {
  VENDOR_DEVICE_PATH Vendor;
  MAC_ADDR_DEVICE_PATH Mac;
  EFI_DEVICE_PATH_PROTOCOL End;
};

constexpr PortPath MakePortPath(const EFI_GUID& Vendor, UINT8 LastByte) {
  PortPath Path{};
  Path.Vendor = {kNodeHeader<VENDOR_DEVICE_PATH>, Vendor};
  Path.Mac.Header = kNodeHeader<MAC_ADDR_DEVICE_PATH>;
  const UINT8 Address[] = {0x52, 0x54, 0x00, 0x12, 0x34, LastByte};
  std::ranges::copy(Address, Path.Mac.MacAddress.Addr);
  Path.Mac.IfType = 1;  // Ethernet: six address bytes.
  Path.End = kEndDevicePathNode;
  return Path;
}

template <const EFI_GUID& kFormSet, const HiiText (&kTexts)[3]>
struct PortPage {
  static constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
  static constexpr HiiPackages kStrings = StringPackages<kLanguages>();
  static constexpr HiiPackages kForms = Ifr::FormPackage([] {
    using namespace Ifr;
    return FormSet({kFormSet, kTitle, kHelp, kHiiPlatformSetupFormSetGuid},
                   Form(1, kTitle, Subtitle(kLine)));
  });
};

constexpr EFI_GUID kPortOneFormSet = "5E2A9C41-7B3D-4F18-9A6C-2D8E1F4B7C01"_guid;
constexpr EFI_GUID kPortTwoFormSet = "5E2A9C41-7B3D-4F18-9A6C-2D8E1F4B7C02"_guid;
constexpr HiiText kPortOneTexts[] = {
    {kTitle, u"Port One Settings"}, {kHelp, u"Settings of port one"}, {kLine, u"Port one page"}};
constexpr HiiText kPortTwoTexts[] = {
    {kTitle, u"Port Two Settings"}, {kHelp, u"Settings of port two"}, {kLine, u"Port two page"}};

PortPath mPortOnePath = MakePortPath(kPortOneFormSet, 0x56);
PortPath mPortTwoPath = MakePortPath(kPortTwoFormSet, 0x57);

template <typename Page>
EFI_STATUS PublishPort(PortPath& Path, const EFI_GUID& FormSet, Page) {
  EFI_HANDLE Port = nullptr;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Port, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, &Path));
  return HiiPublishPackages(FormSet, Port, {Page::kStrings, Page::kForms}) != nullptr
             ? EFI_SUCCESS
             : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS InstallNetworkPages() {
  RETURN_IF_ERROR(
      PublishPort(mPortOnePath, kPortOneFormSet, PortPage<kPortOneFormSet, kPortOneTexts>{}));
  return PublishPort(mPortTwoPath, kPortTwoFormSet, PortPage<kPortTwoFormSet, kPortTwoTexts>{});
}
