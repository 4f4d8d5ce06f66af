// Requests to the lock-box driver's MM handler, while DXE and PEI may still send them. A request
// names the memory to save from or restore to by address, which the driver may only check for
// SMRAM: so each address the input gives is replaced by that of a buffer of the target's, and
// each length is cut to its size, and an update's offset to a megabyte. The boxes' GUIDs are folded
// onto a few, so that saved boxes do not pile up over a run.
#include <cstring>

#include <Base/Address.h>
#include <Guid/LockBox.h>

#include "../../VexModulePkg/Universal/LockBox/MmSealVault/MmSealVault.h"
#include "MmRig.h"

namespace {

constexpr UINTN kRoom = 8192;
constexpr UINT64 kLargestOffset = 1 << 20;
alignas(4096) UINT8 gMemory[kRoom];

class LockBoxDriver : public MmTest {
 public:
  void Start() { MmSealVaultImageEntry(gImageHandle, gST); }
};

template <typename T>
void Patch(std::vector<UINT8>& Bytes, UINTN Offset, T Value) {
  if (Offset + sizeof Value <= Bytes.size())
    std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}

template <typename T>
T Field(const std::vector<UINT8>& Bytes, UINTN Offset) {
  T Value{};
  if (Offset + sizeof Value <= Bytes.size())
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

// Keeps two bits of the box's GUID.
void FoldBox(std::vector<UINT8>& Bytes) {
  constexpr UINTN kGuidOffset = sizeof(LOCK_BOX_COMM_HEADER);
  EFI_GUID Box{};
  Box.Data1 = Field<UINT8>(Bytes, kGuidOffset) & 3;
  Patch(Bytes, kGuidOffset, Box);
}

// Points the request at the buffer, with a length within it.
void Confine(std::vector<UINT8>& Bytes, UINTN BufferOffset, UINTN LengthOffset, bool KeepZero) {
  FoldBox(Bytes);
  if (!(KeepZero && Field<UINT64>(Bytes, BufferOffset) == 0))
    Patch(Bytes, BufferOffset, ToAddress(gMemory));
  Patch(Bytes, LengthOffset, Field<UINT64>(Bytes, LengthOffset) % (kRoom + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using Rig = MmRig<LockBoxDriver>;
  auto& Driver = Rig::Once(Rig::Phase::Dxe, [](auto& Driver) { Driver.Start(); });
  StartFuzzInput();
  std::vector<UINT8> Request(Data, Data + Size);
  switch (Field<LockBoxCommand>(Request, 0)) {
    case LockBoxCommand::Save:
      Confine(Request, offsetof(LOCK_BOX_SAVE_REQUEST, Buffer),
              offsetof(LOCK_BOX_SAVE_REQUEST, Length), false);
      break;
    case LockBoxCommand::Update:  // An offset far out would enlarge the box beyond SMRAM.
      Confine(Request, offsetof(LOCK_BOX_UPDATE_REQUEST, Buffer),
              offsetof(LOCK_BOX_UPDATE_REQUEST, Length), false);
      Patch(Request, offsetof(LOCK_BOX_UPDATE_REQUEST, Offset),
            Field<UINT64>(Request, offsetof(LOCK_BOX_UPDATE_REQUEST, Offset)) % kLargestOffset);
      break;
    case LockBoxCommand::Restore:  // A zero address restores in place, into the buffer as well.
      Confine(Request, offsetof(LOCK_BOX_RESTORE_REQUEST, Buffer),
              offsetof(LOCK_BOX_RESTORE_REQUEST, Length), true);
      break;
    default:
      FoldBox(Request);
      break;
  }
  Driver.Send(kLockBoxCommunicationGuid, Request);
  return 0;
}
