"""The shell at the serial console: started by the test flash's boot step, it shows its banner and
prompt, and edits and runs the lines typed."""

LEFT = "\x1b[D"
UP = "\x1b[A"


def test_the_shell_starts_and_runs_typed_lines(boot):
    guest = boot("shell", smm=True)
    guest.wait_for_screen(r"^UEFI Interactive Shell v2\.2$")
    guest.wait_for_screen(r"^Corvat$")
    guest.wait_for_screen(r"^UEFI v2\.\d\d \(.*, 0x[0-9A-F]{8}\)$")
    guest.wait_for_screen(r"^Shell>$")

    # The line is edited before it runs: the cursor moves back, and a letter goes in there.
    guest.type(f"frb{LEFT}o\r")
    guest.wait_for_screen(r"^'frob' is not recognized as an internal or external command")
    # Up recalls it; the prompt comes back each time.
    guest.type(f"{UP}\r")
    guest.wait_for_screen(r"(?s)not recognized.*Shell> frob\n'frob' is not recognized")
    assert "ASSERT" not in guest.log
