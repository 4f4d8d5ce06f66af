// File steps that several debug commands share.
#pragma once

#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/PoolPtr.h>

// The whole file in pool (one byte more, so that an empty file has a buffer too).
//   EFI_OUT_OF_RESOURCES
//   Or the error of the size query or the read; a short read is EFI_DEVICE_ERROR.
EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE File, PoolPtr<UINT8>& Bytes, UINT64& Size);

// Writes Bytes at the start of File and cuts the file behind them, so that an older, longer file
// keeps nothing of its tail. A short write is EFI_DEVICE_ERROR.
EFI_STATUS Debug1WriteWholeFile(SHELL_FILE_HANDLE File, const void* Bytes, UINTN Size);

// The checks that eficompress and efidecompress make first: two arguments, an input found along
// the path (its full name in Found), and neither a directory. Each failure is reported.
SHELL_STATUS Debug1CheckFilePair(const ShellParamPackage& Params, const CHAR16* Command,
                                 PoolString& Found);
