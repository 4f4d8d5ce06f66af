// CpuIo2Dxe: the parameter check, and accesses of exactly the width asked for.
#include <vector>

#include <gmock/gmock.h>

#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>

#include "../CpuIo2Dxe.h"

namespace {

using testing::ElementsAre;

struct Access {
  UINT64 Address;
  UINTN Width;
  UINT64 Value;
  friend bool operator==(const Access&, const Access&) = default;
};

class CpuIo2DxeTest : public DxeTest {
 protected:
  void SetUp() override {
    Machine().Ports.push_back({0, 0x10000,
                               [this](UINT64 Port, UINTN Width) -> UINT64 {
                                 Accesses.push_back({Port, Width, 0});
                                 return 0x11223344;
                               },
                               [this](UINT64 Port, UINTN Width, UINT64 Value) {
                                 Accesses.push_back({Port, Width, Value});
                               }});
    ASSERT_EQ(CpuIo2Initialize(gImageHandle, gST), EFI_SUCCESS);
    void* Found = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&EFI_CPU_IO2_PROTOCOL::kGuid, nullptr, &Found), EFI_SUCCESS);
    Io = static_cast<EFI_CPU_IO2_PROTOCOL*>(Found);
  }

  EFI_CPU_IO2_PROTOCOL* Io = nullptr;
  std::vector<Access> Accesses;
};

TEST_F(CpuIo2DxeTest, ParametersAreCheckedBeforeAnyAccess) {
  struct Case {
    const char* Name;
    bool Port;
    UINT32 Width;
    UINT64 Address;
    UINTN Count;
    bool HasBuffer;
    EFI_STATUS Status;
  };
  UINT64 Buffer[4] = {};
  for (const Case& Each : {
           Case{"port width 64", true, EfiCpuIoWidthUint64, 0x10, 1, true, EFI_INVALID_PARAMETER},
           Case{"port fifo 64", true, EfiCpuIoWidthFifoUint64, 0x10, 1, true,
                EFI_INVALID_PARAMETER},
           Case{"no such width", false, EfiCpuIoWidthMaximum, 0x10, 1, true, EFI_INVALID_PARAMETER},
           Case{"no buffer", true, EfiCpuIoWidthUint8, 0xB2, 0, false, EFI_INVALID_PARAMETER},
           Case{"last dword", true, EfiCpuIoWidthUint32, 0xFFFC, 1, true, EFI_SUCCESS},
           Case{"dword past the end", true, EfiCpuIoWidthUint32, 0xFFFD, 1, true, EFI_UNSUPPORTED},
           Case{"two dwords past the end", true, EfiCpuIoWidthUint32, 0xFFFC, 2, true,
                EFI_UNSUPPORTED},
           Case{"fifo stays at the last dword", true, EfiCpuIoWidthFifoUint32, 0xFFFC, 3, true,
                EFI_SUCCESS},
           Case{"count wraps", true, EfiCpuIoWidthUint8, 0, 0x10001, true, EFI_UNSUPPORTED},
           Case{"misaligned", true, EfiCpuIoWidthUint16, 0xB3, 1, true, EFI_UNSUPPORTED},
           Case{"memory wraps", false, EfiCpuIoWidthUint64, UINT64_MAX - 7, 2, true,
                EFI_UNSUPPORTED},
       }) {
    SCOPED_TRACE(Each.Name);
    Accesses.clear();
    const auto Width = static_cast<EFI_CPU_IO_PROTOCOL_WIDTH>(Each.Width);
    void* const Target = Each.HasBuffer ? Buffer : nullptr;
    const EFI_CPU_IO_PROTOCOL_ACCESS& Space = Each.Port ? Io->Io : Io->Mem;
    EXPECT_EQ(Space.Read(Io, Width, Each.Address, Each.Count, Target), Each.Status);
    EXPECT_EQ(Space.Write(Io, Width, Each.Address, Each.Count, Target), Each.Status);
    EXPECT_EQ(Accesses.size(), Each.Status == EFI_SUCCESS && Each.Port ? 2 * Each.Count : 0);
  }
}

TEST_F(CpuIo2DxeTest, FifoKeepsThePortAndFillKeepsTheElement) {
  const UINT16 Values[2] = {0xBEEF, 0xCAFE};
  ASSERT_EQ(Io->Io.Write(Io, EfiCpuIoWidthUint16, 0xCD8, 2, const_cast<UINT16*>(Values)),
            EFI_SUCCESS);
  ASSERT_EQ(Io->Io.Write(Io, EfiCpuIoWidthFifoUint16, 0x80, 2, const_cast<UINT16*>(Values)),
            EFI_SUCCESS);
  ASSERT_EQ(Io->Io.Write(Io, EfiCpuIoWidthFillUint16, 0x90, 2, const_cast<UINT16*>(Values)),
            EFI_SUCCESS);
  UINT8 Byte = 0;
  ASSERT_EQ(Io->Io.Read(Io, EfiCpuIoWidthUint8, 0xB2, 1, &Byte), EFI_SUCCESS);
  EXPECT_EQ(Byte, 0x44);
  EXPECT_THAT(Accesses,
              ElementsAre(Access{0xCD8, 2, 0xBEEF}, Access{0xCDA, 2, 0xCAFE},
                          Access{0x80, 2, 0xBEEF}, Access{0x80, 2, 0xCAFE}, Access{0x90, 2, 0xBEEF},
                          Access{0x92, 2, 0xBEEF}, Access{0xB2, 1, 0}));
}

TEST_F(CpuIo2DxeTest, MemoryIsReadAndWrittenAtEachStride) {
  UINT8* const Memory = Machine().AddMemory(0, 16);
  UINT16 Values[2] = {0x0102, 0x0304};
  ASSERT_EQ(Io->Mem.Write(Io, EfiCpuIoWidthUint16, 2, 2, Values), EFI_SUCCESS);
  EXPECT_THAT(std::span(Memory, 8), ElementsAre(0, 0, 2, 1, 4, 3, 0, 0));
  UINT64 Back = 0;
  ASSERT_EQ(Io->Mem.Read(Io, EfiCpuIoWidthUint64, 0, 1, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 0x0000030401020000U);
}

}  // namespace
