# The images of the two builds, in the order in which they lie in their volumes: smm has SMRAM
# support, plain has none. CMake/Images.cmake explains a row.

# What images wait for.
set(PcdPpi 06E81C58-4AD7-44BC-8390-F10265F72480)
set(PcdProtocol 11B34006-D85B-4D0A-A290-D5A571310EF7)

# The PEI volume.
corvat_flash_file(PeiFoundation GUID 52C05B14-0B98-496C-BC3B-04B50211D680 BUILDS ALL)
corvat_flash_file(ConfigDbPei GUID 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 APRIORI BUILDS ALL)

# The DXE volume.
corvat_flash_file(ConfigDbDxe GUID 80CF7257-87AB-47F9-A3FE-D50B76D89541 APRIORI BUILDS ALL)

# MM drivers, which the MM foundation dispatches in this order.
corvat_flash_file(PortAccessMm BUILDS smm)
corvat_flash_file(FlashBlockMm BUILDS smm)
corvat_flash_file(SafeWriteMm BUILDS smm)

corvat_firmware_builds()
