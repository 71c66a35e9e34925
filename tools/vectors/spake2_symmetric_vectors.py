#!/usr/bin/python3
"""Symmetric SPAKE2 exchanges from Debian's python3-spake2 with fixed entropy, written to
spake2_symmetric.txt. Happy paths and one pair of differing passwords."""
import os

import spake2
from spake2 import SPAKE2_Symmetric
from spake2.spake2 import DefaultParams

HERE = os.path.dirname(os.path.abspath(__file__))


def seed_bytes(tag, n):
    return bytes((tag * 37 + i * 11) & 0xFF for i in range(n))


def fixed(entropy):
    def entropy_f(n):
        assert n == len(entropy), n
        return entropy
    return entropy_f


def hexf(b):
    return b.hex() or "-"


APPID = b"lothar.com/wormhole/text-or-file-xfer"
CASES = [
    # name, password of one side, password of the other, id, entropy tags
    ("wormhole-code", b"7-crossover-clockwork", b"7-crossover-clockwork", APPID, 70, 71),
    ("empty-identity", b"4-purple-sausages", b"4-purple-sausages", b"", 72, 73),
    ("long-password", bytes(range(200)), bytes(range(200)), b"x", 74, 75),
    ("wrong-password", b"7-crossover-clockwork", b"7-crossover-clockwerk", APPID, 70, 71),
]

lines = [
    "# Symmetric SPAKE2 exchanges made by tools/vectors/spake2_symmetric_vectors.py with"
    " python3-spake2 " + spake2.__version__ + ".",
    "# Generated: do not edit. \"-\" is empty.",
    "# point <S>",
    "# exchange <name> <password 1> <password 2> <id> <entropy 1> <entropy 2>"
    " <message 1> <message 2> <key 1> <key 2>",
    "point %s" % DefaultParams.S.to_bytes().hex(),
]
for name, pw_1, pw_2, ident, tag_1, tag_2 in CASES:
    ent_1, ent_2 = seed_bytes(tag_1, 64), seed_bytes(tag_2, 64)
    one = SPAKE2_Symmetric(pw_1, idSymmetric=ident, entropy_f=fixed(ent_1))
    two = SPAKE2_Symmetric(pw_2, idSymmetric=ident, entropy_f=fixed(ent_2))
    msg_1, msg_2 = one.start(), two.start()
    key_1, key_2 = one.finish(msg_2), two.finish(msg_1)
    assert (key_1 == key_2) == (pw_1 == pw_2), name
    lines.append(" ".join(["exchange", name] + [hexf(v) for v in (
        pw_1, pw_2, ident, ent_1, ent_2, msg_1, msg_2, key_1, key_2)]))

with open(os.path.join(HERE, "spake2_symmetric.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
