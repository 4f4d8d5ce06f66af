"""A running QEMU guest: its debug log, its serial screen, its keyboard and its monitor."""

import bisect
import json
import re
import select
import shutil
import socket
import subprocess
import time
from pathlib import Path

import pyte

from .paths import firmware_directory

TIMEOUT = 90  # Seconds. It only ends a test that has failed, so it is generous.
_FATAL = re.compile(r"^(ASSERT .*|.*!!!! .*Exception.*|SEC: .*)\n", re.MULTILINE)


class GuestError(AssertionError):
    pass


def _reach(expression):
    """The most characters that a match of the expression can take, or None when that has no
    bound."""
    try:
        widest = re._parser.parse(expression.pattern, expression.flags).getwidth()[1]
    except (AttributeError, re.error):
        return None
    return widest if widest < re._constants.MAXREPEAT else None


class _Console:
    """All that the serial port has sent, escape sequences included, kept as the pieces in which it
    came. A long listing comes in tens of thousands of pieces: joining each to the whole as it came
    copied the whole each time, which took most of the time that a listing was timed for."""

    def __init__(self):
        self._pieces, self._starts, self._length = [], [], 0
        self._text, self._joined = "", 0  # The first _joined pieces, as one string.

    def __len__(self):
        return self._length

    def add(self, piece):
        if piece:
            self._pieces.append(piece)
            self._starts.append(self._length)
            self._length += len(piece)

    def text(self):
        if self._joined < len(self._pieces):
            self._text += "".join(self._pieces[self._joined:])
            self._joined = len(self._pieces)
        return self._text

    def search(self, expression, start):
        """The first match at or after start, as search(text, start) finds it, and the offset of the
        string that the match is in: what it needs of the text, from the character before start
        (which "^" and "\\b" look at) to the end."""
        first = max(bisect.bisect_right(self._starts, start - 1) - 1, 0)
        offset = self._starts[first] if self._pieces else 0
        return expression.search("".join(self._pieces[first:]), start - offset), offset


class Key:
    """What a terminal sends."""

    ENTER, ESCAPE, BACKSPACE, TAB = "\r", "\x1b", "\x08", "\t"
    F9, F10 = "\x1b[20~", "\x1b[21~"
    UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
    HOME, END, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"
    PAGE_UP, PAGE_DOWN = "\x1b[5~", "\x1b[6~"


class Guest:
    """Boots `flash` with a variable file of its own in `directory`.

    `smm` defaults to whether the flash's name contains "smm". `extra` goes to QEMU. Without
    `debug_console` the firmware's port 0x402 goes nowhere and the log stays empty. Waits take
    regular expressions, and fail at once on an assertion or exception that they do not wait for.
    `wrapper` comes before QEMU's command line and must exec it, as `ip netns exec` does.
    """

    def __init__(self, directory, flash="smm", *, machine="q35", smm=None, memory=512, smp="2",
                 code=None, variables=None, extra=(), screen=(80, 25), debug_console=True,
                 wrapper=()):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.variables = self.directory / "vars.bin"
        shutil.copyfile(variables or firmware_directory(flash) / "vars.bin", self.variables)
        code = code or firmware_directory(flash) / "code.bin"
        if "smm" in flash if smm is None else smm:
            machine += ",smm=on"
            extra = ["-global", "driver=cfi.pflash01,property=secure,value=on",
                     "-global", "ICH9-LPC.disable_s3=1", *extra]
        self._command = [
            *map(str, wrapper), "qemu-system-x86_64", "-M", machine, "-m", str(memory), "-smp", str(smp),
            "-nodefaults", "-display", "none",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={self.variables}",
            *(["-debugcon", f"file:{self.directory}/debug.log",
               "-global", "isa-debugcon.iobase=0x402"] if debug_console else []),
            "-serial", "chardev:serial", "-mon", "chardev=qmp,mode=control", *map(str, extra),
        ]
        self._screen_size = screen
        self._process = None
        self.start()

    def start(self):
        self._console = _Console()
        self._screen = pyte.Screen(*self._screen_size)
        self._terminal = pyte.ByteStream(self._screen)
        self._log_position = self._console_position = self._excused = 0
        (self.directory / "debug.log").write_bytes(b"")

        self._serial, serial_end = socket.socketpair()
        qmp, qmp_end = socket.socketpair()
        with serial_end, qmp_end, qmp, open(self.directory / "qemu.log", "wb") as errors:
            ends = {"serial": serial_end.fileno(), "qmp": qmp_end.fileno()}
            devices = [word for name, fd in ends.items()
                       for word in ("-chardev", f"socket,id={name},fd={fd}")]
            self._process = subprocess.Popen(self._command + devices, pass_fds=ends.values(),
                                             stdin=subprocess.DEVNULL, stderr=errors)
            qmp.settimeout(TIMEOUT)
            self._qmp = qmp.makefile("rw")
        self._events = []
        self.qmp("qmp_capabilities")

    def stop(self):
        """Cuts the power."""
        if self._process:
            self._process.kill()
            self._process.wait()
            self._process = None
            self._serial.close()

    def restart(self):
        """Starts a new QEMU on the same variable flash and disks."""
        self.stop()
        self.start()

    @property
    def pid(self):
        """QEMU's process, which owns every vCPU thread."""
        return self._process.pid

    @property
    def log(self):
        return (self.directory / "debug.log").read_bytes().decode("latin-1").replace("\r\n", "\n")

    @property
    def console(self):
        """All that the serial port has sent, escape sequences included."""
        return self._console.text()

    @property
    def screen(self):
        return "\n".join(line.rstrip() for line in self._screen.display)

    def colours(self, column, row):
        """The foreground and background colour names of a cell of the serial screen."""
        cell = self._screen.buffer[row][column]
        return cell.fg, cell.bg

    def wait_for_log(self, pattern, timeout=TIMEOUT):
        """The next match in the debug log's complete lines, after that of the last wait."""

        def search():
            log = self.log
            match = re.compile(pattern, re.MULTILINE).search(log, self._log_position, log.rfind("\n") + 1)
            if match:
                self._log_position = match.end()
                fatal = _FATAL.search(log, self._excused)
                if fatal and fatal.end() <= match.start():
                    self._fail(f"the firmware stopped: {fatal[1]}")
                self._excused = log.find("\n", max(match.end() - 1, 0)) + 1
            return match

        return self.wait_until(search, f"{pattern!r} in the debug log", timeout)

    def wait_for_console(self, pattern, timeout=TIMEOUT):
        """The next match in the serial output, which finds text that has scrolled away. The output
        may end inside a line, so a pattern whose group takes a value must say where it ends."""
        expression = re.compile(pattern, re.MULTILINE)
        reach = _reach(expression)
        searched = self._console_position
        found = None

        # Text that the last look saw matches nothing, so with a bound on a match's length only
        # what ends in the new text is looked at again.
        def look():
            nonlocal searched, found
            start = self._console_position
            if reach is not None:
                start = max(start, searched - reach)
            searched = len(self._console)
            match, offset = self._console.search(expression, start)
            if match:
                found = offset + match.end()
            return match

        match = self.wait_until(look, f"{pattern!r} on the console", timeout)
        self._console_position = found
        return match

    def wait_for_screen(self, pattern, timeout=TIMEOUT):
        return self.wait_until(lambda: re.search(pattern, self.screen, re.MULTILINE),
                               f"{pattern!r} on the screen", timeout)

    def wait_for_event(self, name, timeout=TIMEOUT):
        """The next QMP event of that name, such as SUSPEND or RESET."""

        def take():
            self.qmp("query-status")
            event = next((event for event in self._events if event["event"] == name), None)
            if event:
                self._events.remove(event)
            return event

        return self.wait_until(take, f"the event {name}", timeout)

    def wait_for_power_off(self, timeout=TIMEOUT):
        """Waits until QEMU ends, as it does when the guest powers off."""
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._fail(f"the guest still runs after {timeout} s")

    def wait_until(self, condition, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            # Both are taken before the condition, which may be waiting for just that.
            exited = self._process.poll() is not None
            fatal = _FATAL.search(self.log, self._excused)
            self._read_serial()
            if result := condition():
                return result
            if fatal:
                self._fail(f"the firmware stopped before {what}: {fatal[1]}")
            if exited:
                self._fail(f"QEMU ended before {what}")
            if time.monotonic() > deadline:
                self._fail(f"gave up waiting for {what}")
            select.select([self._serial], [], [], 0.02)

    def type(self, text):
        self._serial.sendall(text.encode())

    def qmp(self, command, **arguments):
        try:
            self._qmp.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
            self._qmp.flush()
            for line in self._qmp:
                message = json.loads(line)
                if "event" in message:
                    self._events.append(message)
                elif "error" in message:
                    self._fail(f"{command}: {message['error']['desc']}")
                elif "return" in message:
                    return message["return"]
        except OSError as error:
            self._fail(f"{command}: {error}")
        self._fail(f"QEMU ended during {command}")

    def monitor(self, command):
        return self.qmp("human-monitor-command", **{"command-line": command})

    def read_memory(self, address, size):
        path = self.directory / "memory.bin"
        self.qmp("pmemsave", val=address, size=size, filename=str(path))
        return path.read_bytes()

    def report(self):
        errors = (self.directory / "qemu.log").read_text()
        log = "\n".join(self.log.splitlines()[-60:])
        return f"--- screen\n{self.screen.rstrip()}\n--- end of the debug log\n{log}\n--- QEMU\n{errors}"

    def _read_serial(self):
        try:
            data = self._serial.recv(1 << 20, socket.MSG_DONTWAIT)
        except (BlockingIOError, ConnectionResetError):
            return
        self._console.add(data.decode(errors="replace"))
        self._terminal.feed(data)

    def _fail(self, reason):
        raise GuestError(f"{reason}\n{(self.directory / 'qemu.log').read_text()}")
