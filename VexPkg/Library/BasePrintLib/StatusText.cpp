#include "StatusText.h"

#include <span>

namespace {

constexpr const CHAR8* kWarnings[] = {"Success",
                                      "Warning Unknown Glyph",
                                      "Warning Delete Failure",
                                      "Warning Write Failure",
                                      "Warning Buffer Too Small",
                                      "Warning Stale Data"};

constexpr const CHAR8* kErrors[] = {nullptr,
                                    "Load Error",
                                    "Invalid Parameter",
                                    "Unsupported",
                                    "Bad Buffer Size",
                                    "Buffer Too Small",
                                    "Not Ready",
                                    "Device Error",
                                    "Write Protected",
                                    "Out of Resources",
                                    "Volume Corrupt",
                                    "Volume Full",
                                    "No Media",
                                    "Media changed",
                                    "Not Found",
                                    "Access Denied",
                                    "No Response",
                                    "No mapping",
                                    "Time out",
                                    "Not started",
                                    "Already started",
                                    "Aborted",
                                    "ICMP Error",
                                    "TFTP Error",
                                    "Protocol Error",
                                    "Incompatible Version",
                                    "Security Violation",
                                    "CRC Error",
                                    "End of Media",
                                    "Reserved (29)",
                                    "Reserved (30)",
                                    "End of File",
                                    "Invalid Language",
                                    "Compromised Data"};

}  // namespace

const CHAR8* GetStatusText(EFI_STATUS Status) {
  using Table = std::span<const CHAR8* const>;
  const Table Texts = EFI_ERROR(Status) ? Table{kErrors} : Table{kWarnings};
  const UINTN Index = Status & ~EncodeError(0);
  return Index < Texts.size() ? Texts[Index] : nullptr;
}
