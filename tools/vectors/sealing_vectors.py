#!/usr/bin/python3
"""Sealed values, recovery keys and blobs, and safety numbers from Debian's python3-cryptography
(HKDF-SHA256, ChaCha20-Poly1305) and hashlib, written to sealing.txt.

Every salt and key is fixed, so the C++ code must reproduce each record byte for byte.
"""
import hashlib
import os

import cryptography
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

HERE = os.path.dirname(os.path.abspath(__file__))

SEAL_LABEL = b"marvek/keystore/v1"
RECOVERY_LABEL = b"marvek/recovery-key/v1"
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def seed_bytes(tag, n):
    """The generators' deterministic stream: byte i of stream `tag` is (tag * 37 + i * 11) & 0xff."""
    return bytes((tag * 37 + i * 11) & 0xFF for i in range(n))


def pattern(n):
    """The "@N" message of the vector files."""
    return bytes((i * 167 + 41) & 0xFF for i in range(n))


def hexf(b):
    return b.hex() or "-"


def derive_seal_key(master, purpose, salt):
    info = bytes([len(SEAL_LABEL)]) + SEAL_LABEL + bytes([purpose])
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(master)


def seal_with_salt(master, purpose, plaintext, salt):
    key = derive_seal_key(master, purpose, salt)
    header = bytes([0x20, 0x01, purpose]) + salt
    ciphertext = ChaCha20Poly1305(key).encrypt(bytes(12), plaintext, header)
    return header + len(ciphertext).to_bytes(3, "big") + ciphertext


def recovery_key_text(key):
    digest = hashlib.sha256(bytes([len(RECOVERY_LABEL)]) + RECOVERY_LABEL + key).digest()
    work = int.from_bytes(key + digest[:3], "big")
    chars = [ALPHABET[(work >> (5 * (55 - i))) & 31] for i in range(56)]
    return "-".join("".join(chars[i:i + 4]) for i in range(0, 56, 4))


def safety_half(fingerprint):
    x = b"\x00\x01" + fingerprint
    for _ in range(5200):
        x = hashlib.sha512(x + fingerprint).digest()
    return "".join("%05d" % (int.from_bytes(x[i:i + 5], "big") % 100000) for i in range(0, 30, 5))


def safety_number(own, other):
    a, b = safety_half(own), safety_half(other)
    return a + b if a <= b else b + a


def identity_key():
    """The identity key of identity.txt (seeds 1 and 2) with its fingerprint."""
    with open(os.path.join(HERE, "identity.txt")) as f:
        for line in f:
            fields = line.split()
            if fields[:2] == ["key", "identity"]:
                return bytes.fromhex(fields[2]), bytes.fromhex(fields[3]), bytes.fromhex(fields[5])
    raise SystemExit("identity.txt has no identity key")


lines = [
    "# Sealed values, recovery keys and safety numbers made by tools/vectors/sealing_vectors.py"
    " with python3-cryptography " + cryptography.__version__ + " and hashlib.",
    "# Generated: do not edit. \"-\" is empty; \"@N\" is the N-byte pattern (i * 167 + 41) mod 256;"
    " seeds are seedBytes(tag, 32).",
    "# derive <master key> <purpose> <salt> <derived key>",
    "# seal <master key> <purpose> <salt> <plaintext> <sealed value bytes>",
    "# recovery-text <recovery key> <text>",
    "# recovery-blob <recovery key> <salt> <recovery content> <blob>",
    "# safety-half <fingerprint> <30 digits>",
    "# safety <fingerprint A> <fingerprint B> <60 digits>",
]

for master_tag, purpose, salt_tag in [(20, 1, 21), (20, 2, 21), (20, 5, 21), (22, 5, 23), (22, 3, 24)]:
    master, salt = seed_bytes(master_tag, 32), seed_bytes(salt_tag, 32)
    lines.append("derive %s %d %s %s" % (master.hex(), purpose, salt.hex(),
                                         derive_seal_key(master, purpose, salt).hex()))

for master_tag, purpose, salt_tag, plaintext in [
        (20, 1, 21, b""),
        (20, 5, 21, b"marvek"),
        (20, 2, 25, pattern(98)),
        (22, 5, 26, pattern(1000)),
        (22, 4, 27, pattern(64))]:
    master, salt = seed_bytes(master_tag, 32), seed_bytes(salt_tag, 32)
    sealed = seal_with_salt(master, purpose, plaintext, salt)
    plain_field = "@%d" % len(plaintext) if plaintext == pattern(len(plaintext)) and plaintext else hexf(plaintext)
    lines.append("seal %s %d %s %s %s" % (master.hex(), purpose, salt.hex(), plain_field, sealed.hex()))

for key in [bytes(32), bytes([0xFF] * 32), seed_bytes(30, 32), seed_bytes(31, 32)]:
    lines.append("recovery-text %s %s" % (key.hex(), recovery_key_text(key)))

ml_seed, ed_seed, fingerprint = identity_key()
content = bytes([0x22, 0x01]) + fingerprint + ml_seed + ed_seed
recovery_key, salt = seed_bytes(30, 32), seed_bytes(32, 32)
blob = seal_with_salt(recovery_key, 2, content, salt)
assert len(blob) == 152
lines.append("recovery-blob %s %s %s %s" % (recovery_key.hex(), salt.hex(), content.hex(), blob.hex()))

fingerprints = [fingerprint, seed_bytes(40, 32), seed_bytes(41, 32), bytes(32)]
for fp in fingerprints:
    lines.append("safety-half %s %s" % (fp.hex(), safety_half(fp)))
for a, b in [(fingerprints[0], fingerprints[1]), (fingerprints[2], fingerprints[3]),
             (fingerprints[1], fingerprints[1])]:
    lines.append("safety %s %s %s" % (a.hex(), b.hex(), safety_number(a, b)))

with open(os.path.join(HERE, "sealing.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
