// The two conversions of the HII configuration routing protocol. The form browser calls drivers
// directly, so nothing is routed here.
#include <Library/ConfigText.h>

#include "Database.h"

namespace {

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* /*This*/,
                                const CHAR16* ConfigRequest, const void* Block, UINTN BlockSize,
                                EFI_STRING* Config, const CHAR16** Progress) {
  if (Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = ConfigRequest;
  if (ConfigRequest == nullptr || Block == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ConfigReader Reader{ConfigRequest};
  if (!Reader.SkipHeader()) return EFI_INVALID_PARAMETER;
  PoolString Answer;
  RETURN_IF_ERROR(Answer.Assign({ConfigRequest, Reader.Position()}));
  for (*Progress = Reader.Position(); !Reader.AtEnd(); *Progress = Reader.Position()) {
    const auto Element = Reader.ReadElement(/*HasValue=*/false);
    if (!Element) return EFI_INVALID_PARAMETER;
    const auto Bytes = ByteReader{Block, BlockSize}.BytesAt(Element->Offset, Element->Width);
    if (!Bytes) return EFI_DEVICE_ERROR;
    RETURN_IF_ERROR(Answer.Append({*Progress, Reader.Position()}));
    RETURN_IF_ERROR(AppendConfigValue(Answer, *Bytes));
  }
  *Config = Answer.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL* /*This*/,
                                const CHAR16* ConfigResp, void* Block, UINTN* BlockSize,
                                const CHAR16** Progress) {
  if (Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = ConfigResp;
  if (ConfigResp == nullptr || BlockSize == nullptr) return EFI_INVALID_PARAMETER;
  ConfigReader Reader{ConfigResp};
  if (!Reader.SkipHeader()) return EFI_INVALID_PARAMETER;

  // Everything is checked first, so that a failure leaves the block as it was.
  UINTN Needed = 0;
  for (ConfigReader Check = Reader; !Check.AtEnd();) {
    const auto Element = Check.ReadElement(/*HasValue=*/true);
    if (!Element) {
      *Progress = Check.Position();
      return EFI_INVALID_PARAMETER;
    }
    Needed = std::max(Needed, Element->Offset + Element->Width);
  }
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Block == nullptr) return EFI_INVALID_PARAMETER;

  while (const auto Element = Reader.ReadElement(/*HasValue=*/true)) {
    Element->Store(static_cast<UINT8*>(Block));
  }
  *Progress = Reader.Position();
  return EFI_SUCCESS;
}

}  // namespace

constinit EFI_HII_CONFIG_ROUTING_PROTOCOL gRoutingProtocol = {
    .ExtractConfig = kAnswer<EFI_UNSUPPORTED>,
    .ExportConfig = kAnswer<EFI_UNSUPPORTED>,
    .RouteConfig = kAnswer<EFI_UNSUPPORTED>,
    .BlockToConfig = BlockToConfig,
    .ConfigToBlock = ConfigToBlock,
    .GetAltConfig = kAnswer<EFI_UNSUPPORTED>,
};
