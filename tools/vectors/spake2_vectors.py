#!/usr/bin/python3
"""SPAKE2 exchanges from Debian's python3-spake2 with fixed entropy, written to spake2.txt.

Happy paths only: the package is no oracle for refusals (it takes non-canonical encodings of the
identity and refuses reflected messages), so refusal cases live in the tests.
"""
import os

import spake2
from spake2 import SPAKE2_A, SPAKE2_B
from spake2.spake2 import DefaultParams

HERE = os.path.dirname(os.path.abspath(__file__))


def seed_bytes(tag, n):
    """The generators' deterministic stream: byte i of stream `tag` is (tag * 37 + i * 11) & 0xff."""
    return bytes((tag * 37 + i * 11) & 0xFF for i in range(n))


def fixed(entropy):
    def entropy_f(n):
        assert n == len(entropy), n
        return entropy
    return entropy_f


def hexf(b):
    return b.hex() or "-"


LINK_A = b"marvek/device-link/v1/existing"
LINK_B = b"marvek/device-link/v1/new"
CASES = [
    # name, password of A, password of B, idA, idB, entropy tags
    ("link-code", b"417-2290-7713", b"417-2290-7713", LINK_A, LINK_B, 60, 61),
    ("empty-identities", b"0-0000-0000", b"0-0000-0000", b"", b"", 62, 63),
    ("long-password", bytes(range(200)), bytes(range(200)), b"alice", b"bob", 64, 65),
    ("wrong-password", b"417-2290-7713", b"417-2290-7714", LINK_A, LINK_B, 60, 61),
]

lines = [
    "# SPAKE2 exchanges made by tools/vectors/spake2_vectors.py with python3-spake2 "
    + spake2.__version__ + ".",
    "# Generated: do not edit. \"-\" is empty.",
    "# points <M> <N>",
    "# exchange <name> <password A> <password B> <id A> <id B> <entropy A> <entropy B>"
    " <message A> <message B> <key A> <key B>",
    "points %s %s" % (DefaultParams.M.to_bytes().hex(), DefaultParams.N.to_bytes().hex()),
]
for name, pw_a, pw_b, id_a, id_b, tag_a, tag_b in CASES:
    ent_a, ent_b = seed_bytes(tag_a, 64), seed_bytes(tag_b, 64)
    a = SPAKE2_A(pw_a, idA=id_a, idB=id_b, entropy_f=fixed(ent_a))
    b = SPAKE2_B(pw_b, idA=id_a, idB=id_b, entropy_f=fixed(ent_b))
    msg_a, msg_b = a.start(), b.start()
    key_a, key_b = a.finish(msg_b), b.finish(msg_a)
    assert (key_a == key_b) == (pw_a == pw_b), name
    lines.append(" ".join(["exchange", name] + [hexf(v) for v in (
        pw_a, pw_b, id_a, id_b, ent_a, ent_b, msg_a, msg_b, key_a, key_b)]))

with open(os.path.join(HERE, "spake2.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
