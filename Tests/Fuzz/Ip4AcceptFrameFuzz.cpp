// Frames from the link to the IPv4 driver's input: header checks, options, reassembly, ICMP and
// IGMP, over a service with one interface and a joined group. Each frame is a control byte, a
// 16-bit length and the bytes; the control byte can fix the header's length and checksum (so that
// inputs get past the checks) and let time pass after the frame. Every buffer must be given back.
#include <cstdlib>

#include <Host/DxeTest.h>

#include "../../NetworkPkg/Inet4Dxe/Ip4Igmp.h"
#include "../../NetworkPkg/Inet4Dxe/Test/Ip4Rig.h"
#include "FuzzTarget.h"

namespace {

constexpr UINT8 kFixLength = 0x1, kFixChecksum = 0x2, kTickSecond = 0x4, kTickReassembly = 0x8,
                kTickIgmp = 0x10, kPromiscuous = 0x20;

void FixHeader(Bytes& Frame, UINT8 Control) {
  if (Frame.size() < 20) return;
  if ((Control & kFixLength) != 0) {
    Frame[2] = static_cast<UINT8>(Frame.size() >> 8);
    Frame[3] = static_cast<UINT8>(Frame.size());
  }
  const UINTN HeaderLength = (Frame[0] & 0x0F) * 4u;
  if ((Control & kFixChecksum) != 0 && HeaderLength >= 20 && HeaderLength <= Frame.size()) {
    Frame[10] = Frame[11] = 0;
    const UINT16 Sum = InternetChecksum({Frame.data(), HeaderLength});
    std::memcpy(&Frame[10], &Sum, 2);
  }
}

void Tick(Ip4Rig& Rig, UINT8 Control) {
  int Seconds = (Control & kTickSecond) != 0 ? 1 : 0;
  if ((Control & kTickReassembly) != 0) Seconds = 120;
  if ((Control & kTickIgmp) != 0) Seconds = 400;
  for (int Second = 0; Second < Seconds; ++Second) {
    Ip4AssembleTick(&Rig.Service);
    Ip4IgmpTick(&Rig.Service);
  }
}

void Run(std::span<const UINT8> Input) {
  Ip4Rig Rig;
  Ip4IgmpJoinAllSystems(&Rig.Service);
  IP4_INSTANCE* Instance = Rig.AddInstance();
  Ip4IgmpJoin(Instance, Ip(239, 1, 2, 3));
  while (Input.size() >= 3) {
    const UINT8 Control = Input[0];
    const UINTN Length = std::min<UINTN>(Input[1] << 8 | Input[2], Input.size() - 3);
    Bytes Frame(Input.begin() + 3, Input.begin() + 3 + static_cast<INTN>(Length));
    Input = Input.subspan(3 + Length);
    FixHeader(Frame, Control);
    Rig.Service.MnpConfig.EnablePromiscuousReceive = (Control & kPromiscuous) != 0;
    Rig.Accept(Frame, Control >> 6);
    Tick(Rig, Control);
  }
  Ip4IgmpLeave(Instance, Ip(239, 1, 2, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static HostDxe* const Firmware = new HostDxe;
  StartFuzzInput();
  Run(FuzzInput(Data, Size));
  if (Firmware->Memory.LiveCount() != 0) std::abort();  // A packet or record was kept.
  return 0;
}
