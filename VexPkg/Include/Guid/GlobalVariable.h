// The vendor GUID, names and bits of the variables that UEFI defines.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kGlobalVariableGuid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid;

inline constexpr CHAR16 EFI_BOOT_CURRENT_VARIABLE_NAME[] = u"BootCurrent";
inline constexpr CHAR16 EFI_BOOT_NEXT_VARIABLE_NAME[] = u"BootNext";
inline constexpr CHAR16 EFI_BOOT_OPTION_SUPPORT_VARIABLE_NAME[] = u"BootOptionSupport";
inline constexpr CHAR16 EFI_BOOT_ORDER_VARIABLE_NAME[] = u"BootOrder";
inline constexpr CHAR16 EFI_CON_IN_VARIABLE_NAME[] = u"ConIn";
inline constexpr CHAR16 EFI_CON_IN_DEV_VARIABLE_NAME[] = u"ConInDev";
inline constexpr CHAR16 EFI_CON_OUT_VARIABLE_NAME[] = u"ConOut";
inline constexpr CHAR16 EFI_CON_OUT_DEV_VARIABLE_NAME[] = u"ConOutDev";
inline constexpr CHAR16 EFI_DRIVER_ORDER_VARIABLE_NAME[] = u"DriverOrder";
inline constexpr CHAR16 EFI_ERR_OUT_VARIABLE_NAME[] = u"ErrOut";
inline constexpr CHAR16 EFI_ERR_OUT_DEV_VARIABLE_NAME[] = u"ErrOutDev";
inline constexpr CHAR16 EFI_HW_ERR_REC_SUPPORT_VARIABLE_NAME[] = u"HwErrRecSupport";
inline constexpr CHAR16 EFI_KEY_EXCHANGE_KEY_NAME[] = u"KEK";
inline constexpr CHAR16 EFI_LANG_VARIABLE_NAME[] = u"Lang";
inline constexpr CHAR16 EFI_LANG_CODES_VARIABLE_NAME[] = u"LangCodes";
inline constexpr CHAR16 EFI_OS_INDICATIONS_VARIABLE_NAME[] = u"OsIndications";
inline constexpr CHAR16 EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME[] = u"OsIndicationsSupported";
inline constexpr CHAR16 EFI_PLATFORM_KEY_NAME[] = u"PK";
inline constexpr CHAR16 EFI_PLATFORM_LANG_VARIABLE_NAME[] = u"PlatformLang";
inline constexpr CHAR16 EFI_PLATFORM_LANG_CODES_VARIABLE_NAME[] = u"PlatformLangCodes";
inline constexpr CHAR16 EFI_SECURE_BOOT_MODE_NAME[] = u"SecureBoot";
inline constexpr CHAR16 EFI_SETUP_MODE_NAME[] = u"SetupMode";
inline constexpr CHAR16 EFI_SIGNATURE_SUPPORT_NAME[] = u"SignatureSupport";
inline constexpr CHAR16 EFI_SYS_PREP_ORDER_VARIABLE_NAME[] = u"SysPrepOrder";
inline constexpr CHAR16 EFI_TIME_OUT_VARIABLE_NAME[] = u"Timeout";
inline constexpr CHAR16 EFI_VENDOR_KEYS_VARIABLE_NAME[] = u"VendorKeys";

inline constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x01;
inline constexpr UINT64 EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY = 0x40;
