// The board's layout, as the generic drivers take it.
#include <Guid/LockBox.h>
#include <Library/PlatformLayoutLib.h>
#include <Platform/MemoryMap.h>

namespace {

static_assert(sizeof(MEMORY_LOCK_BOX_TABLE) == kLockBoxTablePage.Size);

constexpr PLATFORM_LAYOUT kLayout{.VariableVolume = kVariableFlash,
                                  .VariableStore = kFlashVariableStore,
                                  .WorkingBlock = kFlashWorkingBlock,
                                  .SpareArea = kFlashSpareArea,
                                  .LockBoxTable = kLockBoxTablePage};

}  // namespace

const PLATFORM_LAYOUT& PlatformLayout() { return kLayout; }
