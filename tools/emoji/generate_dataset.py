#!/usr/bin/env python3
"""Writes the desktop program's built-in emoji dataset from the Unicode data on this machine.

Reads the emoji test file (the emoji, their order, groups and CLDR short names), the CLDR
English annotations (search keywords) and the two curated lists beside this script (short chat
shortcodes, further search words), and writes one line per emoji:

    @Group name
    emoji<TAB>name<TAB>keywords<TAB>shortcodes[<TAB>tone 1 ... <TAB>tone 5]

A dev tool: run it again when the Unicode data or a curated list changes and commit the result.

    tools/emoji/generate_dataset.py [--output apps/desktop/emoji/dataset.txt]
"""

import argparse
import pathlib
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
EMOJI_TEST = pathlib.Path("/usr/share/unicode/emoji/emoji-test.txt")
CLDR = pathlib.Path("/usr/share/unicode/cldr/common")
ANNOTATIONS = [CLDR / "annotations/en.xml", CLDR / "annotationsDerived/en.xml"]

VS16 = "\uFE0F"
TONES = [chr(c) for c in range(0x1F3FB, 0x1F400)]
MAX_KEYWORDS = 21
SHORTCODE = re.compile(r"[a-z0-9_+\-]+")
SEARCHABLE_SHORTCODE = re.compile(r"[a-z0-9_]+")
# Keywords keep the accented Latin letters of names such as "piñata" or "flag: Åland Islands".
KEYWORD = re.compile(r"[a-z0-9_\u00e0-\u00ff\u0100-\u017f]+")


def fail(message):
    sys.exit(f"generate_dataset: {message}")


def strip_vs16(text):
    return text.replace(VS16, "")


def base_key(text):
    """The sequence without skin-tone modifiers and U+FE0F: a tone variant's base."""
    return "".join(c for c in strip_vs16(text) if c not in TONES)


def sentence_case(group):
    return group[:1] + group[1:].lower()


def words_of(text):
    """Lower-case words of a name or annotation: every character that is no letter or digit
    separates words."""
    out = []
    word = []
    for c in text.lower():
        if c.isalnum() or c == "_":
            word.append(c)
        elif word:
            out.append("".join(word))
            word = []
    if word:
        out.append("".join(word))
    return out


# The two keycaps whose names end in a symbol, which a shortcode spells out.
SYMBOL_WORDS = {"#": " hash", "*": " asterisk"}


def snake_case(name):
    for symbol, word in SYMBOL_WORDS.items():
        name = name.replace(symbol, word)
    ascii_name = "".join(
        c for c in unicodedata.normalize("NFKD", name) if not unicodedata.combining(c))
    return re.sub(r"[^a-z0-9]+", "_", ascii_name.lower()).strip("_")


def flag_shortcode(text):
    """flag_xx for a region's flag, flag_gbsct style for a subdivision's; None otherwise."""
    points = [ord(c) for c in text]
    if len(points) == 2 and all(0x1F1E6 <= p <= 0x1F1FF for p in points):
        return "flag_" + "".join(chr(p - 0x1F1E6 + ord("a")) for p in points)
    if len(points) > 2 and points[0] == 0x1F3F4 and points[-1] == 0xE007F:
        tags = points[1:-1]
        if all(0xE0061 <= p <= 0xE007A or 0xE0030 <= p <= 0xE0039 for p in tags):
            return "flag_" + "".join(chr(p - 0xE0000) for p in tags)
    return None


def read_emoji_test(path):
    """The fully-qualified emoji in file order: (group, text, name)."""
    group = None
    out = []
    line_re = re.compile(r"^([0-9A-F ]+);\s*(\S+)\s*#\s*\S+\s+E\d+\.\d+\s+(.+)$")
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("# group:"):
            group = line[len("# group:"):].strip()
            continue
        if not line or line.startswith("#"):
            continue
        m = line_re.match(line)
        if not m:
            fail(f"unreadable line in {path}: {line!r}")
        if m.group(2) != "fully-qualified":
            continue
        text = "".join(chr(int(p, 16)) for p in m.group(1).split())
        out.append((group, text, m.group(3).strip()))
    return out


def read_annotations(paths):
    """Annotation phrases keyed by the sequence without U+FE0F (as CLDR keys them)."""
    out = {}
    for path in paths:
        for node in ET.parse(path).getroot().iter("annotation"):
            if node.get("type") == "tts" or node.text is None:
                continue
            key = strip_vs16(node.get("cp"))
            phrases = [p.strip() for p in node.text.split("|") if p.strip()]
            out.setdefault(key, []).extend(phrases)
    return out


def read_curated(path):
    """A curated list: CLDR name, TAB, space-separated words; "#" starts a comment line."""
    out = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, sep, words = line.partition("\t")
        if not sep or not words.split():
            fail(f"{path.name}:{number}: expected a name, a TAB and words")
        if name in out:
            fail(f"{path.name}:{number}: {name!r} listed twice")
        out[name] = words.split()
    return out


class Record:
    def __init__(self, group, text, name):
        self.group = group
        self.text = text
        self.name = name
        self.tones = [None] * 5
        self.shortcodes = []
        self.keywords = []


def build(entries, annotations, short_names, search_words):
    records = []
    by_key = {}
    orphans = []
    for group, text, name in entries:
        if group == "Component":
            continue
        modifiers = {c for c in text if c in TONES}
        if modifiers:
            base = by_key.get(base_key(text))
            # A sequence with two different tones (a couple of mixed tones) is no variant of
            # one tone; the records offer only the five single-tone forms.
            if len(modifiers) != 1:
                continue
            if base is None:
                orphans.append(name)
                continue
            tone = TONES.index(modifiers.pop())
            if base.tones[tone] is not None:
                fail(f"{name}: a second variant of tone {tone + 1}")
            base.tones[tone] = text
            continue
        record = Record(sentence_case(group), text, name)
        if base_key(text) in by_key:
            fail(f"{name}: the same sequence twice")
        by_key[base_key(text)] = record
        records.append(record)
    if orphans:
        fail(f"tone variants without a base: {', '.join(orphans)}")
    for record in records:
        found = sum(t is not None for t in record.tones)
        if found not in (0, 5):
            fail(f"{record.name}: {found} tone variants, not five")
        if found == 0:
            record.tones = None

    names = {r.name: r for r in records}
    for curated, label in ((short_names, "short names"), (search_words, "search words")):
        unknown = sorted(set(curated) - set(names))
        if unknown:
            fail(f"{label} for unknown names: {', '.join(unknown)}")

    owner = {}
    for record in records:
        codes = list(short_names.get(record.name, []))
        flag = flag_shortcode(record.text)
        if flag:
            codes.append(flag)
        codes.append(snake_case(record.name))
        seen = []
        for code in codes:
            if not SHORTCODE.fullmatch(code):
                fail(f"{record.name}: shortcode {code!r} has other characters")
            if code in seen:
                continue
            if code in owner:
                fail(f"shortcode {code!r} names both {owner[code].name!r} and {record.name!r}")
            owner[code] = record
            seen.append(code)
        record.shortcodes = seen

    for record in records:
        def unique(words, taken):
            return [w for w in dict.fromkeys(words) if w not in taken]

        head = unique(words_of(record.name), set())
        extra = unique([w.lower() for w in search_words.get(record.name, [])], set(head))
        codes = unique([c for c in record.shortcodes if SEARCHABLE_SHORTCODE.fullmatch(c)],
                       set(head) | set(extra))
        taken = set(head) | set(extra) | set(codes)
        phrases = annotations.get(strip_vs16(record.text), [])
        # An annotation word in another script (a romanised Chinese name) is no search word.
        cldr = unique([w for p in phrases for w in words_of(p) if KEYWORD.fullmatch(w)], taken)
        room = max(0, MAX_KEYWORDS - len(head) - len(extra) - len(codes))
        # The name's words as written ("flag:", "star-struck"), so that a search typed as the
        # name reads finds it too; the search splits the query at white space only.
        spelled = unique([w for w in record.name.lower().split() if not KEYWORD.fullmatch(w)],
                         taken | set(cldr))
        record.keywords = head + spelled + cldr[:room] + extra + codes
        for word in record.keywords:
            if word not in spelled and not KEYWORD.fullmatch(word):
                fail(f"{record.name}: keyword {word!r} has other characters")
    return records


def render(records):
    lines = []
    group = None
    for record in records:
        if record.group != group:
            group = record.group
            lines.append("@" + group)
        fields = [record.text, record.name, " ".join(record.keywords), " ".join(record.shortcodes)]
        if record.tones:
            fields.extend(record.tones)
        for field in fields:
            if "\t" in field or "\n" in field:
                fail(f"{record.name}: a field holds a TAB or a line break")
        lines.append("\t".join(fields))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=pathlib.Path,
                        default=ROOT / "apps/desktop/emoji/dataset.txt")
    args = parser.parse_args()
    for path in [EMOJI_TEST, *ANNOTATIONS]:
        if not path.exists():
            fail(f"{path} is missing (the packages unicode-data and unicode-cldr-core)")
    records = build(read_emoji_test(EMOJI_TEST), read_annotations(ANNOTATIONS),
                    read_curated(HERE / "short_names.txt"),
                    read_curated(HERE / "search_words.txt"))
    text = render(records)
    args.output.write_text(text, encoding="utf-8")
    groups = len({r.group for r in records})
    toned = sum(1 for r in records if r.tones)
    codes = sum(len(r.shortcodes) for r in records)
    print(f"{args.output}: {len(text.encode())} bytes, {groups} groups, {len(records)} emoji "
          f"({toned} with tones), {codes} shortcodes")


if __name__ == "__main__":
    main()
