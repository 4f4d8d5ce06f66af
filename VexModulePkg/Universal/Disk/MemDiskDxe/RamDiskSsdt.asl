// The NVDIMM root device, which the operating system needs to find the ranges of the NFIT.
DefinitionBlock ("RamDiskSsdt.aml", "SSDT", 2, "DRAVO ", "RamDisk ", 0x1000)
{
  Scope (\_SB)
  {
    Device (NVDR)
    {
      Name (_HID, "ACPI0012")
      Method (_STA, 0, NotSerialized)
      {
        Return (0x0F)
      }
    }
  }
}
