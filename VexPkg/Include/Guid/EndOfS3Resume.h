// The marker, installed in the MM protocol database, that an S3 resume has handed control back to
// the operating system. The pre-EFI S3 code asks for it through MM communication.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kEndOfS3ResumeGuid = "96F5296D-05F7-4F3C-8467-E456890E0CB5"_guid;
