// Three levels of rows; each list ends with a row without a name.
#include "PciClassNames.h"

#include <Library/ShellLib.h>

namespace {

struct ClassRow {
  UINT8 Code;
  const CHAR16* Name;
  const ClassRow* Next;
};

constexpr ClassRow kNoInterface[] = {{0x00, u"", nullptr}, {0, nullptr, nullptr}};
constexpr ClassRow kIdeInterfaces[] = {
    {0x00, u"", nullptr},
    {0x05, u"PI-primary", nullptr},
    {0x0A, u"PI-secondary", nullptr},
    {0x0F, u"PI-primary, PI-secondary", nullptr},
    {0x80, u"Master", nullptr},
    {0x85, u"Master, PI-primary", nullptr},
    {0x8A, u"Master, PI-primary, PI-secondary", nullptr},
    {0x8F, u"Master, PI-primary, PI-secondary, both native", nullptr},
    {0, nullptr, nullptr}};
constexpr ClassRow kSataInterfaces[] = {{0x00, u"Vendor specific", nullptr},
                                        {0x01, u"AHCI 1.0", nullptr},
                                        {0x02, u"Serial Storage Bus", nullptr},
                                        {0, nullptr, nullptr}};
constexpr ClassRow kNvmInterfaces[] = {{0x00, u"", nullptr},
                                       {0x01, u"NVMHCI", nullptr},
                                       {0x02, u"NVM Express", nullptr},
                                       {0, nullptr, nullptr}};
constexpr ClassRow kSerialInterfaces[] = {
    {0x00, u"Generic XT-compatible", nullptr}, {0x01, u"16450-compatible", nullptr},
    {0x02, u"16550-compatible", nullptr},      {0x03, u"16650-compatible", nullptr},
    {0x04, u"16750-compatible", nullptr},      {0x05, u"16850-compatible", nullptr},
    {0x06, u"16950-compatible", nullptr},      {0, nullptr, nullptr}};
constexpr ClassRow kBridgeInterfaces[] = {
    {0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, {0, nullptr, nullptr}};
constexpr ClassRow kUsbInterfaces[] = {{0x00, u"UHCI", nullptr},
                                       {0x10, u"OHCI", nullptr},
                                       {0x20, u"EHCI", nullptr},
                                       {0x30, u"xHCI", nullptr},
                                       {0x80, u"No specific programming interface", nullptr},
                                       {0xFE, u"(Not Host Controller)", nullptr},
                                       {0, nullptr, nullptr}};

constexpr ClassRow kOld[] = {{0x00, u"All devices other than VGA", kNoInterface},
                             {0x01, u"VGA-compatible devices", kNoInterface},
                             {0, nullptr, nullptr}};
constexpr ClassRow kStorage[] = {{0x00, u"SCSI", kNoInterface},
                                 {0x01, u"IDE controller", kIdeInterfaces},
                                 {0x02, u"Floppy disk controller", kNoInterface},
                                 {0x03, u"IPI controller", kNoInterface},
                                 {0x04, u"RAID controller", kNoInterface},
                                 {0x05, u"ATA controller with ADMA interface", kNoInterface},
                                 {0x06, u"Serial ATA controller", kSataInterfaces},
                                 {0x07, u"Serial Attached SCSI controller", kNoInterface},
                                 {0x08, u"Non-volatile memory subsystem", kNvmInterfaces},
                                 {0x09, u"Universal Flash Storage controller", kNoInterface},
                                 {0x80, u"Other mass storage controller", kNoInterface},
                                 {0, nullptr, nullptr}};
constexpr ClassRow kNetwork[] = {{0x00, u"Ethernet controller", kNoInterface},
                                 {0x01, u"Token ring controller", kNoInterface},
                                 {0x02, u"FDDI controller", kNoInterface},
                                 {0x03, u"ATM controller", kNoInterface},
                                 {0x04, u"ISDN controller", kNoInterface},
                                 {0x05, u"WorldFip controller", kNoInterface},
                                 {0x06, u"PICMG 2.14 Multi Computing", kNoInterface},
                                 {0x07, u"InfiniBand controller", kNoInterface},
                                 {0x80, u"Other network controller", kNoInterface},
                                 {0, nullptr, nullptr}};
constexpr ClassRow kDisplay[] = {{0x00, u"VGA/8514 controller", kNoInterface},
                                 {0x01, u"XGA controller", kNoInterface},
                                 {0x02, u"3D controller", kNoInterface},
                                 {0x80, u"Other display controller", kNoInterface},
                                 {0, nullptr, nullptr}};
constexpr ClassRow kMultimedia[] = {{0x00, u"Video device", kNoInterface},
                                    {0x01, u"Audio device", kNoInterface},
                                    {0x02, u"Computer Telephony device", kNoInterface},
                                    {0x03, u"Mixed mode device", kNoInterface},
                                    {0x80, u"Other multimedia device", kNoInterface},
                                    {0, nullptr, nullptr}};
constexpr ClassRow kMemory[] = {{0x00, u"RAM memory controller", kNoInterface},
                                {0x01, u"Flash memory controller", kNoInterface},
                                {0x80, u"Other memory controller", kNoInterface},
                                {0, nullptr, nullptr}};
constexpr ClassRow kBridge[] = {{0x00, u"Host/PCI bridge", kNoInterface},
                                {0x01, u"PCI/ISA bridge", kNoInterface},
                                {0x02, u"PCI/EISA bridge", kNoInterface},
                                {0x03, u"PCI/Micro Channel bridge", kNoInterface},
                                {0x04, u"PCI/PCI bridge", kBridgeInterfaces},
                                {0x05, u"PCI/PCMCIA bridge", kNoInterface},
                                {0x06, u"NuBus bridge", kNoInterface},
                                {0x07, u"CardBus bridge", kNoInterface},
                                {0x08, u"RACEway bridge", kNoInterface},
                                {0x09, u"Semi-transparent PCI/PCI bridge", kNoInterface},
                                {0x0A, u"InfiniBand/PCI host bridge", kNoInterface},
                                {0x0B, u"Advanced Switching/PCI host bridge", kNoInterface},
                                {0x80, u"Other bridge type", kNoInterface},
                                {0, nullptr, nullptr}};
constexpr ClassRow kCommunication[] = {{0x00, u"Serial controller", kSerialInterfaces},
                                       {0x01, u"Parallel port", kNoInterface},
                                       {0x02, u"Multiport serial controller", kNoInterface},
                                       {0x03, u"Modem", kNoInterface},
                                       {0x04, u"GPIB controller", kNoInterface},
                                       {0x05, u"Smart Card", kNoInterface},
                                       {0x80, u"Other communication device", kNoInterface},
                                       {0, nullptr, nullptr}};
constexpr ClassRow kPeripheral[] = {{0x00, u"PIC", kNoInterface},
                                    {0x01, u"DMA controller", kNoInterface},
                                    {0x02, u"System timer", kNoInterface},
                                    {0x03, u"RTC controller", kNoInterface},
                                    {0x04, u"Generic PCI Hot-Plug controller", kNoInterface},
                                    {0x05, u"SD Host controller", kNoInterface},
                                    {0x06, u"IOMMU", kNoInterface},
                                    {0x07, u"Root Complex Event Collector", kNoInterface},
                                    {0x80, u"Other system peripheral", kNoInterface},
                                    {0, nullptr, nullptr}};
constexpr ClassRow kInput[] = {{0x00, u"Keyboard controller", kNoInterface},
                               {0x01, u"Digitizer (pen)", kNoInterface},
                               {0x02, u"Mouse controller", kNoInterface},
                               {0x03, u"Scanner controller", kNoInterface},
                               {0x04, u"Gameport controller", kNoInterface},
                               {0x80, u"Other input controller", kNoInterface},
                               {0, nullptr, nullptr}};
constexpr ClassRow kDocking[] = {{0x00, u"Generic docking station", kNoInterface},
                                 {0x80, u"Other type of docking station", kNoInterface},
                                 {0, nullptr, nullptr}};
constexpr ClassRow kProcessor[] = {{0x00, u"386", kNoInterface},
                                   {0x01, u"486", kNoInterface},
                                   {0x02, u"Pentium", kNoInterface},
                                   {0x10, u"Alpha", kNoInterface},
                                   {0x20, u"PowerPC", kNoInterface},
                                   {0x30, u"MIPS", kNoInterface},
                                   {0x40, u"Co-processor", kNoInterface},
                                   {0x80, u"Other processor", kNoInterface},
                                   {0, nullptr, nullptr}};
constexpr ClassRow kSerialBus[] = {{0x00, u"IEEE 1394", kNoInterface},
                                   {0x01, u"ACCESS.bus", kNoInterface},
                                   {0x02, u"SSA", kNoInterface},
                                   {0x03, u"USB", kUsbInterfaces},
                                   {0x04, u"Fibre Channel", kNoInterface},
                                   {0x05, u"System Management Bus", kNoInterface},
                                   {0x06, u"InfiniBand", kNoInterface},
                                   {0x07, u"IPMI", kNoInterface},
                                   {0x08, u"SERCOS", kNoInterface},
                                   {0x09, u"CANbus", kNoInterface},
                                   {0x80, u"Other bus type", kNoInterface},
                                   {0, nullptr, nullptr}};
constexpr ClassRow kWireless[] = {{0x00, u"iRDA compatible controller", kNoInterface},
                                  {0x01, u"Consumer IR controller", kNoInterface},
                                  {0x10, u"RF controller", kNoInterface},
                                  {0x11, u"Bluetooth", kNoInterface},
                                  {0x12, u"Broadband", kNoInterface},
                                  {0x20, u"Ethernet (802.11a)", kNoInterface},
                                  {0x21, u"Ethernet (802.11b)", kNoInterface},
                                  {0x80, u"Other wireless controller", kNoInterface},
                                  {0, nullptr, nullptr}};
constexpr ClassRow kIntelligentIo[] = {{0x00, u"I2O Architecture", kNoInterface},
                                       {0, nullptr, nullptr}};
constexpr ClassRow kSatellite[] = {{0x01, u"TV", kNoInterface},
                                   {0x02, u"Audio", kNoInterface},
                                   {0x03, u"Voice", kNoInterface},
                                   {0x04, u"Data", kNoInterface},
                                   {0x80, u"Other satellite communication", kNoInterface},
                                   {0, nullptr, nullptr}};
constexpr ClassRow kEncryption[] = {{0x00, u"Network & computing Encrypt/Decrypt", kNoInterface},
                                    {0x01, u"Entertainment Encrypt/Decrypt", kNoInterface},
                                    {0x80, u"Other Encrypt/Decrypt", kNoInterface},
                                    {0, nullptr, nullptr}};
constexpr ClassRow kAcquisition[] = {{0x00, u"DPIO modules", kNoInterface},
                                     {0x01, u"Performance counters", kNoInterface},
                                     {0x10, u"Time and frequency test/measurement", kNoInterface},
                                     {0x20, u"Management card", kNoInterface},
                                     {0x80, u"Other DAQ & SP controllers", kNoInterface},
                                     {0, nullptr, nullptr}};
constexpr ClassRow kAccelerator[] = {{0x00, u"Processing Accelerator", kNoInterface},
                                     {0, nullptr, nullptr}};
constexpr ClassRow kInstrumentation[] = {
    {0x00, u"Non-Essential Instrumentation Function", kNoInterface}, {0, nullptr, nullptr}};
constexpr ClassRow kNone[] = {{0, nullptr, nullptr}};

constexpr ClassRow kBaseClasses[] = {
    {0x00, u"Pre 2.0 device", kOld},
    {0x01, u"Mass Storage Controller", kStorage},
    {0x02, u"Network Controller", kNetwork},
    {0x03, u"Display Controller", kDisplay},
    {0x04, u"Multimedia Device", kMultimedia},
    {0x05, u"Memory Controller", kMemory},
    {0x06, u"Bridge Device", kBridge},
    {0x07, u"Simple Communications Controllers", kCommunication},
    {0x08, u"Base System Peripherals", kPeripheral},
    {0x09, u"Input Devices", kInput},
    {0x0A, u"Docking Stations", kDocking},
    {0x0B, u"Processors", kProcessor},
    {0x0C, u"Serial Bus Controllers", kSerialBus},
    {0x0D, u"Wireless Controllers", kWireless},
    {0x0E, u"Intelligent IO Controllers", kIntelligentIo},
    {0x0F, u"Satellite Communications Controllers", kSatellite},
    {0x10, u"Encryption/Decryption Controllers", kEncryption},
    {0x11, u"Data Acquisition & Signal Processing Controllers", kAcquisition},
    {0x12, u"Processing Accelerators", kAccelerator},
    {0x13, u"Non-Essential Instrumentation", kInstrumentation},
    {0xFF, u"Device does not fit in any defined classes", kNone},
    {0, nullptr, nullptr},
};

const ClassRow* Find(const ClassRow* List, UINT8 Code) {
  for (; List != nullptr && List->Name != nullptr; ++List) {
    if (List->Code == Code) return List;
  }
  return nullptr;
}

}  // namespace

void PciPrintClassCode(const UINT8 ClassCode[3], bool IncludeInterface) {
  const ClassRow* const Base = Find(kBaseClasses, ClassCode[2]);
  const ClassRow* const Sub = Base != nullptr ? Find(Base->Next, ClassCode[1]) : nullptr;
  const ClassRow* const Interface = Sub != nullptr ? Find(Sub->Next, ClassCode[0]) : nullptr;
  const auto NameOf = [](const ClassRow* Row) { return Row != nullptr ? Row->Name : u"UNDEFINED"; };
  PoolString Text;
  if (IncludeInterface) {
    Text.AppendFormat(u"%s - %s - %s", NameOf(Base), NameOf(Sub), NameOf(Interface));
  } else {
    Text.AppendFormat(u"%s - %s", NameOf(Base), NameOf(Sub));
  }
  ShellLibWriteText(Text);
}
