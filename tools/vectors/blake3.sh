#!/bin/sh
# BLAKE3 digests from Debian's b3sum over the generators' @N byte pattern, written to blake3.txt.
set -eu
cd "$(dirname "$0")"
{
  echo "# BLAKE3 digests from b3sum $(b3sum --version | cut -d' ' -f2): digest <length> <hex>"
  for n in 0 1 63 64 65 1023 1024 1025 2048 31744 102400 1048576; do
    python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 167 + 41) & 255 for i in range($n)))" |
      b3sum --no-names | sed "s/^/digest $n /"
  done
} > blake3.txt
