// The variable flash of a machine that has never run.
#include <Guid/FtwJournal.h>
#include <Guid/VariableStore.h>
#include <Library/TableChecksumLib.h>

#include "Volume.h"

namespace {

FTW_WORKING_BLOCK_HEADER WorkingBlockHeader() {
  FTW_WORKING_BLOCK_HEADER Header;
  std::memset(&Header, kErased, sizeof(Header));
  Header.Signature = gCorvatWorkingBlockSignatureGuid;
  Header.WriteQueueSize = kFlashWorkingBlock.Size - sizeof(Header);
  Header.Crc = Crc32(&Header, sizeof(Header));
  Header.State.Set(FtwBlockFlag::WorkingBlockValid);
  return Header;
}

}  // namespace

Bytes BuildVariableFlash() {
  Bytes Flash = VolumeHeader(kSystemNvDataVolumeGuid, kVariableFlash.Size);
  const UINT32 StoreSize = kFlashVariableStore.Size - Flash.size();
  Append(Flash, VARIABLE_STORE_HEADER{.Signature = kAuthVariableStoreGuid, .Size = StoreSize});
  Flash.resize(kVariableFlash.Size, kErased);
  Store(Flash, kFlashWorkingBlock.Base - kVariableFlash.Base, WorkingBlockHeader());
  return Flash;
}
