#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses into the folders beside this
script, one per harness. Run it again after changing how a harness reads its
input; libFuzzer adds what it finds in the build directory, not here."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = bytes.fromhex("4F525641")        # CommandKey of the default build
SIGNATURE = bytes.fromhex("4F525641")  # ReplySignature of the default build


def write(harness, name, data):
    os.makedirs(os.path.join(HERE, harness), exist_ok=True)
    with open(os.path.join(HERE, harness, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Provider:
    """Builds an input as FuzzedDataProvider reads it: bytes from the front,
    numbers and flags from the back."""

    def __init__(self):
        self.front, self.back = bytearray(), bytearray()

    def number(self, value, lo, hi):
        width = 0
        while width < 8 and (hi - lo) >> (8 * width) > 0:
            width += 1
        value -= lo
        for k in reversed(range(width)):  # the most significant byte is consumed first
            self.back.append((value >> (8 * k)) & 0xFF)

    def flag(self, value):
        self.number(int(value), 0, 255)

    def bytes(self, data):
        self.front += data

    def data(self):
        return bytes(self.front + self.back[::-1])


# ---- report descriptors ----
write("descriptor", "vendor64", bytes.fromhex(
    "06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0"))
write("descriptor", "numbered", bytes.fromhex(
    "06 00 FF 09 01 A1 01 85 01 75 08 95 08 09 01 81 02 95 20 09 01 91 02 85 02 95 10 09 01 81 02 C0"))
write("descriptor", "keyboard", bytes.fromhex(
    "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01"
    " 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0"))
write("descriptor", "push_pop_long", bytes.fromhex("75 08 95 40 A4 75 01 95 01 B4 FE 02 10 AA BB 81 02"))
write("descriptor", "huge_counts", bytes.fromhex(
    "77 FF FF FF FF 97 FF FF FF FF 81 02 75 03 97 55 AB AA AA 81 02 75 08 95 40 91 02"))
write("descriptor", "huge_output", bytes.fromhex(
    "85 01 77 FF FF FF FF 97 FF FF FF FF 91 02 75 03 97 55 AB AA AA 91 02 75 08 95 40 81 02"))

# ---- text to integer ----
for i, text in enumerate(["123", "-2147483648", "2147483647", "2147483648", "$FFFFFFFF", " \t-0x1F", "x7fffffff",
                          "0X", "1 ", "+$100000000", "00000000000000000012", "-$80000000", "0"]):
    write("str_to_int", f"text{i:02}", text)

# ---- simulation options ----
for i, text in enumerate(["", "horns=2,unrelated=3", "address=17,baud=9600,parity=3,databits=3,stopbits=1",
                          "fw=01.0A,type=B2", "signature=00112233", "noreply,openfail,drop=5,replylen=12",
                          "inlen=0x41, outlen = 39", "product=ORVA Horn HID,report", "baud=-2147483648",
                          "colour=red", "horns=9"]):
    write("sim_options", f"options{i:02}", text)


# ---- the simulated horn ----
def frame(command, params=None, marker=0x22, key=KEY):
    r = bytearray(65)
    r[1] = command
    r[2] = marker
    r[31:35] = key[::-1]
    for at, value in (params or {}).items():
        r[at] = value
    return r  # the harness puts the checksum on, or seals it whole


def horn_input(reports, input_length=65, reply_length=0, replies=True):
    p = Provider()
    p.number(1, 0, 255)             # address
    p.number(115200, 0, 2**32 - 1)  # baud rate
    p.number(0xA1, 0, 255)          # device type
    p.flag(replies)
    p.number(reply_length, 0, 80)
    p.number(input_length, 1, 600)
    for seal, report in reports:
        p.number(seal, 0, 2)  # 0 none, 1 marker, key and checksum, 2 the checksum alone
        p.number(len(report), 0, 600)
        p.bytes(report)
    return p.data()


def le(value, n):
    return value.to_bytes(n, "little")


NONE, WHOLE, CHECKSUM = 0, 1, 2
write("horn", "information", horn_input([(WHOLE, frame(0x02))]))
write("horn", "information_cut", horn_input([(WHOLE, frame(0x02))], reply_length=12))
write("horn", "settings", horn_input([(WHOLE, frame(0x36, {8: 17, 11: 0x25, 12: 0x80, 13: 3, 14: 3, 15: 1})),
                                      (WHOLE, frame(0x02))]))
write("horn", "channels", horn_input([(WHOLE, frame(0x10, {3: 1, 4: 1})), (WHOLE, frame(0x10, {3: 2, 4: 1}))]))
write("horn", "unsealed", horn_input([(NONE, frame(0x02)), (NONE, bytes(38)), (CHECKSUM, frame(0x02))]))
# Right but for the marker, or for one byte of the key.
write("horn", "wrong_marker", horn_input([(CHECKSUM, frame(0x02, marker=0x21))]))
write("horn", "wrong_key", horn_input([(CHECKSUM, frame(0x02, key=KEY[:3] + b"\0")),
                                       (CHECKSUM, frame(0x02, key=b"\0" + KEY[1:]))]))

def update(image):
    blocks = (len(image) + 63) // 64
    announce = dict(enumerate(le(len(image) % 64, 2), 7))
    announce.update(enumerate(le(blocks, 4), 15))
    announce.update(enumerate(le(len(image), 4), 19))
    reports = [(WHOLE, frame(0x40)), (WHOLE, frame(0x31, announce))]
    reports += [(NONE, b"\0" + image[i:i + 64].ljust(64, b"\0")) for i in range(0, len(image), 64)]
    reports.append((WHOLE, frame(0x41)))
    return horn_input(reports)


firmware = bytes(range(64))
write("horn", "update", update(le(len(firmware), 4) + le(sum(firmware), 4) + bytes(8200) + firmware))
# Right but for the top byte of the sum.
write("horn", "update_bad_sum", update(le(len(firmware), 4) + le(sum(firmware) + 2**24, 4) + bytes(8200) + firmware))


# ---- information replies ----
def reply(length=65, signature=SIGNATURE, device_type=0xA1):
    r = bytearray(max(length, 16))
    r[1:5] = signature
    r[5] = device_type
    r[6:16] = bytes([0x01, 0x0A, 17, 0x00, 0x01, 0xC2, 0x00, 3, 3, 1])
    return bytes(r[:length])


def information_input(fresh, fill=0xEE):
    p = Provider()
    p.number(fill, 0, 255)
    p.bytes(reply(16)[:16])
    p.number(len(fresh), 1, 513)
    p.bytes(fresh)
    return p.data()


write("information_reply", "full", information_input(reply()))
write("information_reply", "short12", information_input(reply(12)))
write("information_reply", "exactly16", information_input(reply(16)))
write("information_reply", "wrong_signature", information_input(reply(signature=bytes(4))))
write("information_reply", "other_type", information_input(reply(device_type=0xB2)))

# ---- files ----
write("file_load", "empty", b"")
write("file_load", "bytes", bytes(range(256)))
write("file_load", "text", "firmware\n")
