// An IDT, a serial port and an x2APIC for the exception handlers.
#pragma once

#include <cstring>
#include <string>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Register/Descriptor.h>
#include <Register/Msr.h>

#include "ExceptionHandlerData.h"

extern "C" const UINT8 ExceptionStubsPei[];
extern "C" const UINT8 ExceptionStubsMm[];

class ExceptionFixture : public testing::Test {
 protected:
  static constexpr UINT16 kSelector = 0x38;
  static constexpr UINT64 kOldHandler = 0x123456789A;

  void SetUp() override {
    for (IDT_GATE& Gate : Idt) {
      Gate = {};
      Gate.SetHandler(kOldHandler);
      Gate.Ist = 1;
    }
    UseIdtEntries(std::size(Idt));
    Machine().CodeSegment = kSelector;
    Machine().Msrs[MSR_IA32_APIC_BASE] = 0xFEE00000 | kApicBaseEnable | kApicBaseX2ApicEnable;
    Machine().Msrs[0x802] = 3;  // The APIC ID
    bool DivisorLatch = false;
    Machine().Ports.push_back({0x3F8, 8,
                               [](UINT64 Port, UINTN) -> UINT64 {
                                 return Port == 0x3FD ? 0x20 : 0;  // Transmitter empty
                               },
                               [this, DivisorLatch](UINT64 Port, UINTN, UINT64 Value) mutable {
                                 if (Port == 0x3FB) DivisorLatch = (Value & 0x80) != 0;
                                 if (Port == 0x3F8 && !DivisorLatch) Serial += char(Value);
                               }});
  }

  // Code of an image that the dump can find: RIP lies in it.
  UINT64 InImage() {
    Image[0] = 'M';
    Image[1] = 'Z';
    Image[0x3C] = 0x80;
    std::memcpy(&Image[0x80], "PE\0\0", 4);
    Image[0x80 + 0x28] = 0x34;  // AddressOfEntryPoint 0x1234
    Image[0x80 + 0x29] = 0x12;
    return ToAddress(Image) + 0x1800;
  }

  void UseIdtEntries(UINTN Count) {
    Machine().Idtr = {static_cast<UINT16>(Count * sizeof(IDT_GATE) - 1), ToAddress(Idt)};
  }

  IDT_GATE Idt[40];
  alignas(EFI_PAGE_SIZE) UINT8 Image[2 * EFI_PAGE_SIZE] = {};
  std::string Serial;
};
