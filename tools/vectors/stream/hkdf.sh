#!/usr/bin/env bash
# Prints the stream key vectors of libs/stream/lib_test.cpp with `openssl kdf`, which runs HKDF
# as one extract-and-expand call where the code makes two separate ones. Secret: 0x00..0x1f.
set -euo pipefail
secret=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
salt=$(printf 'marvek/stream/v2' | od -An -tx1 | tr -d ' \n')
for item in "stream id:16" admit:32 psk:32 signal:32 host:32; do
  label=${item%:*}
  length=${item#*:}
  info=$(printf 'marvek/stream/v2 %s' "$label" | od -An -tx1 | tr -d ' \n')
  value=$(openssl kdf -keylen "$length" -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" \
    -kdfopt "hexsalt:$salt" -kdfopt "hexinfo:$info" HKDF | tr -d ':' | tr 'A-F' 'a-f')
  echo "$label $value"
done
