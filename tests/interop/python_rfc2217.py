#!/usr/bin/python3
"""The simulator's RFC 2217 end as an independent client sees it: Python's
serial library (pyserial) opens rfc2217://127.0.0.1:PORT at 9600 8O1, reads
the version and 1,000 cells across both memory banks in the analyzer's own
frames, and compares them with the image file the simulator was started
with. Run once against the server as it is (it sends the modem state unasked
at connect, as ser2net does) and once with BINARY declined.

usage: python_rfc2217.py PATH/TO/varnex-sim
Exit 0: passed, 1: failed or pyserial is not installed.
"""
import os
import random
import subprocess
import sys
import tempfile

try:
    import serial
except ImportError:
    print("FAIL: python3-serial is not installed (scripts/varnex.sh installs it)")
    sys.exit(1)

DEVICE = 0x1234
VERSION = 0xFF          # doubled by Telnet on its way
LOW_BANK = 2048         # cells 0..2047; the high bank starts here
IMAGE_SIZE = 0x8800
FIRST, COUNT = LOW_BANK - 500, 1000

READ_LOW, READ_HIGH, VERSION_QUERY = 10, 11, 8


def head(command):
    """Device number in four nibbles, low first, then the command."""
    return bytes([0x90 | (DEVICE & 0xF), 0xA0 | (DEVICE >> 4 & 0xF),
                  0xA0 | (DEVICE >> 8 & 0xF), 0xA0 | (DEVICE >> 12 & 0xF), command])


def read_cell_request(address):
    command, offset = (READ_LOW, address) if address < LOW_BANK else (READ_HIGH, address - LOW_BANK)
    return head(command) + bytes(0x80 | (offset >> shift & 0xF) for shift in (0, 4, 8, 12))


def exchange(port, request, length):
    port.write(request)
    answer = port.read(length)
    if len(answer) != length:
        raise AssertionError("request %s: %d of %d answer bytes" % (request.hex(" "), len(answer), length))
    return answer


def run(sim, image_file, image, extra):
    notes = tempfile.TemporaryFile()
    proc = subprocess.Popen([sim, "--rfc2217", "0", "--image", image_file, "--device", str(DEVICE),
                             "--version", str(VERSION)] + extra,
                            stdout=subprocess.PIPE, stderr=notes, text=True)
    try:
        url = proc.stdout.readline().strip()
        if not url.startswith("rfc2217://127.0.0.1:"):
            raise AssertionError("simulator did not start: %r" % url)
        port = serial.serial_for_url(url, baudrate=9600, bytesize=serial.EIGHTBITS,
                                     parity=serial.PARITY_ODD, stopbits=serial.STOPBITS_ONE, timeout=2)
        try:
            answer = exchange(port, head(VERSION_QUERY), 5)
            if answer[0] != VERSION or answer[1:] != head(VERSION_QUERY)[:4]:
                raise AssertionError("version answer %s" % answer.hex(" "))
            for address in range(FIRST, FIRST + COUNT):
                answer = exchange(port, read_cell_request(address), 2)
                value = (answer[0] & 0xF) | (answer[1] & 0xF) << 4
                if value != image[address] or answer[0] & 0xF0 != 0x80 or answer[1] & 0xF0 != 0x80:
                    raise AssertionError("cell %d: answer %s, memory holds %02x"
                                         % (address, answer.hex(" "), image[address]))
            # Nothing beyond the answers.
            port.timeout = 0.3
            stray = port.read(1)
            if stray:
                raise AssertionError("stray byte %s after the answers" % stray.hex())
        finally:
            port.close()
    finally:
        proc.terminate()
        proc.wait(10)
        notes.seek(0)
        said = notes.read().decode("utf-8", "replace")
    # The simulator notes every line setting it cannot follow.
    if "the line stays" in said:
        raise AssertionError("pyserial asked for other line settings:\n" + said)
    return said


def main():
    sim = sys.argv[1]
    rng = random.Random(2217)
    image = bytearray(rng.randrange(256) for _ in range(IMAGE_SIZE))
    for address in range(FIRST, FIRST + COUNT, 7):
        image[address] = 0xFF if address % 2 else 0x0D
    with tempfile.TemporaryDirectory() as folder:
        image_file = os.path.join(folder, "memory.bin")
        with open(image_file, "wb") as f:
            f.write(image)
        for extra in ([], ["--decline-binary"]):
            try:
                run(sim, image_file, image, extra)
            except Exception as e:  # report which server behaviour failed
                print("FAIL %s: %s" % (" ".join(extra) or "default server", e))
                return 1
            print("PASS %s: version and %d cells" % (" ".join(extra) or "default server", COUNT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
