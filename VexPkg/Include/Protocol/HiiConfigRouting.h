// The UEFI HII configuration routing protocol: conversion between configuration strings and the
// bytes of a varstore.
//
//   request        GUID=...&NAME=...&PATH=...&OFFSET=4&WIDTH=2
//   configuration  GUID=...&NAME=...&PATH=...&OFFSET=4&WIDTH=2&VALUE=1f40
//
// Numbers are hexadecimal, and a value is written with its most significant byte first.
#pragma once

#include <Base/Status.h>
#include <Uefi/Hii.h>

struct EFI_DEVICE_PATH_PROTOCOL;

// Progress is left at the end of the input, or at the element that failed. Strings that are
// returned come from the pool.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "587E72D7-CC50-4F79-8209-CA291FC1A10F"_guid;

  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const CHAR16* Request, const CHAR16** Progress,
                                    EFI_STRING* Results);
  EFI_STATUS(EFIAPI* ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                   EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                  const CHAR16* Configuration, const CHAR16** Progress);

  // Answers a request with the values in Block.
  // EFI_INVALID_PARAMETER  An argument is missing, or the request is malformed.
  // EFI_DEVICE_ERROR       The request names bytes beyond the block.
  EFI_STATUS(EFIAPI* BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const CHAR16* ConfigRequest, const void* Block, UINTN BlockSize,
                                    EFI_STRING* Config, const CHAR16** Progress);

  // Writes a configuration's values into Block; bytes that it does not name stay as they are.
  // EFI_INVALID_PARAMETER  An argument is missing, or the configuration is malformed.
  // EFI_BUFFER_TOO_SMALL   *BlockSize is now the size needed.
  EFI_STATUS(EFIAPI* ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                    const CHAR16* ConfigResp, void* Block, UINTN* BlockSize,
                                    const CHAR16** Progress);

  EFI_STATUS(EFIAPI* GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                   const CHAR16* ConfigResp, const EFI_GUID* Guid,
                                   const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                   const UINT16* AltCfgId, EFI_STRING* AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
