#!/usr/bin/env python3
"""Writes strikethrough.json: each case of strikethrough_corpus.txt (one per line, "\\n" for a line
break) with the HTML of Debian's cmark-gfm run with exactly the strikethrough extension."""
import json
import pathlib
import subprocess

here = pathlib.Path(__file__).resolve().parent
cases = []
for line in (here / "strikethrough_corpus.txt").read_text().splitlines():
    if not line or line.startswith("#"):
        continue
    markdown = line.replace("\\n", "\n") + "\n"
    html = subprocess.run(["cmark-gfm", "--unsafe", "-e", "strikethrough"], input=markdown,
                          capture_output=True, text=True, check=True).stdout
    cases.append({"markdown": markdown, "html": html})
(here / "strikethrough.json").write_text(json.dumps(cases, indent=1, ensure_ascii=False) + "\n")
print(f"{len(cases)} cases")
