# The images of the two builds, in the order in which they lie in their volumes: smm has SMRAM
# support, plain has none. CMake/Images.cmake explains a row.

# What images wait for.
set(PcdPpi 06E81C58-4AD7-44BC-8390-F10265F72480)
set(PcdProtocol 11B34006-D85B-4D0A-A290-D5A571310EF7)

# The PEI volume.

# The DXE volume.

corvat_firmware_builds()
