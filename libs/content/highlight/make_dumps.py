#!/usr/bin/env python3
"""Builds the content worker's built-in highlighting data.

Reads the GtkSourceView language definitions installed on the build machine and writes one C++
file holding two dumps:

- the syntax dump: the 76 syntaxes (name, extensions, top-level scope) in their fixed order, each
  with the grammar of its nearest language definition resolved into flat contexts whose patterns
  are ready for PCRE2 (defined regexes expanded, word boundaries spelled out, keyword lists turned
  into alternations, includes and replacements resolved);
- the theme collection, zlib-compressed, holding base16-ocean.dark.

Byte layout of the syntax dump (all integers little-endian u32, strings as u32 length + bytes):
  "MVKSYN1\\n", style count, per style: chain count, chain names (most specific first);
  pattern count, per pattern: text; context count, per context: kind (0 simple, 1 container),
  flags, style (or 0xFFFFFFFF), match/start pattern, end pattern (or 0xFFFFFFFF), sub-pattern count
  and per sub-pattern: where (0 match/start, 1 end), group text, style; child count and children;
  syntax count (76), per syntax: name, extension count and extensions, scope, root context
  (or 0xFFFFFFFF for plain text).

Theme collection (before compression): "MVKTHM1\\n", theme count, per theme: name, default
foreground (4 bytes), entry count, per entry: class name, foreground (4 bytes), flags (1 byte:
bit 0 bold, bit 2 italic).
"""

import os
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

NONE = 0xFFFFFFFF

# name, extensions, scope, language definition (None: Plain Text)
SYNTAXES = [
    ("Plain Text", ["txt"], "text.plain", None),
    ("ASP", ["asa"], "source.asp", "asp"),
    ("HTML (ASP)", ["asp"], "text.html.asp", "asp"),
    ("ActionScript", ["as"], "source.actionscript.2", "actionscript"),
    ("AppleScript", ["applescript", "script editor"], "source.applescript", None),
    ("Batch File", ["bat", "cmd"], "source.dosbatch", "dosbatch"),
    ("NAnt Build File", ["build"], "source.nant-build", "xml"),
    ("C#", ["cs", "csx"], "source.cs", "c-sharp"),
    ("C++", ["cpp", "cc", "cp", "cxx", "c++", "C", "h", "hh", "hpp", "hxx", "h++", "inl", "ipp"],
     "source.c++", "cpp"),
    ("C", ["c", "h"], "source.c", "c"),
    ("CSS", ["css", "css.erb", "css.liquid"], "source.css", "css"),
    ("Clojure", ["clj"], "source.clojure", "scheme"),
    ("D", ["d", "di"], "source.d", "d"),
    ("Diff", ["diff", "patch"], "source.diff", "diff"),
    ("Erlang", ["erl", "hrl", "Emakefile", "emakefile"], "source.erlang", "erlang"),
    ("HTML (Erlang)", ["yaws"], "text.html.erlang.yaws", "html"),
    ("Go", ["go"], "source.go", "go"),
    ("Graphviz (DOT)", ["dot", "DOT", "gv"], "source.dot", "dot"),
    ("Groovy", ["groovy", "gvy", "gradle"], "source.groovy", "groovy"),
    ("HTML", ["html", "htm", "shtml", "xhtml", "inc", "tmpl", "tpl"], "text.html.basic", "html"),
    ("Haskell", ["hs"], "source.haskell", "haskell"),
    ("Literate Haskell", ["lhs"], "text.tex.latex.haskell", "haskell-literate"),
    ("Java Server Page (JSP)", ["jsp"], "text.html.jsp", "html"),
    ("Java", ["java", "bsh"], "source.java", "java"),
    ("JavaDoc", [], "text.html.javadoc", "java"),
    ("Java Properties", ["properties"], "source.java-props", "ini"),
    ("JSON", ["json", "sublime-settings", "sublime-menu", "sublime-keymap", "sublime-mousemap",
              "sublime-theme", "sublime-build", "sublime-project", "sublime-completions",
              "sublime-commands", "sublime-macro", "sublime-color-scheme"], "source.json", "json"),
    ("JavaScript", ["js", "htc"], "source.js", "js"),
    ("Regular Expressions (Javascript)", [], "source.regexp.js", None),
    ("BibTeX", ["bib"], "text.bibtex", "bibtex"),
    ("LaTeX Log", [], "text.log.latex", None),
    ("LaTeX", ["tex", "ltx"], "text.tex.latex", "latex"),
    ("TeX", ["sty", "cls"], "text.tex", "latex"),
    ("Lisp", ["lisp", "cl", "clisp", "l", "mud", "el", "scm", "ss", "lsp", "fasl"], "source.lisp",
     "commonlisp"),
    ("Lua", ["lua"], "source.lua", "lua"),
    ("Make Output", [], "source.build_output", None),
    ("Makefile", ["make", "GNUmakefile", "makefile", "Makefile", "OCamlMakefile", "mak", "mk"],
     "source.makefile", "makefile"),
    ("Markdown", ["md", "mdown", "markdown", "markdn"], "text.html.markdown", "markdown"),
    ("MultiMarkdown", [], "text.html.markdown.multimarkdown", "markdown"),
    ("MATLAB", ["matlab"], "source.matlab", "matlab"),
    ("OCaml", ["ml", "mli"], "source.ocaml", "ocaml"),
    ("OCamllex", ["mll"], "source.ocamllex", "ocaml"),
    ("OCamlyacc", ["mly"], "source.ocamlyacc", "ocaml"),
    ("camlp4", [], "source.camlp4.ocaml", "ocaml"),
    ("Objective-C++", ["mm", "M", "h"], "source.objc++", "objc"),
    ("Objective-C", ["m", "h"], "source.objc", "objc"),
    ("PHP Source", [], "source.php", "php"),
    ("PHP", ["php", "php3", "php4", "php5", "php7", "phps", "phpt", "phtml"], "embedding.php",
     "php"),
    ("Pascal", ["pas", "p", "dpr"], "source.pascal", "pascal"),
    ("Perl", ["pl", "pm", "pod", "t", "PL"], "source.perl", "perl"),
    ("Python", ["py", "py3", "pyw", "pyi", "pyx", "pyx.in", "pxd", "pxd.in", "pxi", "pxi.in", "rpy",
                "cpy", "SConstruct", "Sconstruct", "sconstruct", "SConscript", "gyp", "gypi",
                "Snakefile", "wscript"], "source.python", "python3"),
    ("Regular Expressions (Python)", [], "source.regexp.python", None),
    ("R Console", [], "source.r-console", "r"),
    ("R", ["R", "r", "s", "S", "Rprofile"], "source.r", "r"),
    ("Rd (R Documentation)", ["rd"], "text.tex.latex.rd", "latex"),
    ("HTML (Rails)", ["rails", "rhtml", "erb", "html.erb"], "text.html.ruby", "erb-html"),
    ("JavaScript (Rails)", ["js.erb"], "source.js.rails", "erb-js"),
    ("Ruby Haml", ["haml", "sass"], "text.haml", "ruby"),
    ("Ruby on Rails", ["rxml", "builder"], "source.ruby.rails", "ruby"),
    ("SQL (Rails)", ["erbsql", "sql.erb"], "source.sql.ruby", "sql"),
    ("Regular Expression", ["re"], "source.regexp", None),
    ("reStructuredText", ["rst", "rest"], "text.restructuredtext", "rst"),
    ("Ruby", ["rb", "Appfile", "Appraisals", "Berksfile", "Brewfile", "capfile", "cgi", "Cheffile",
              "config.ru", "Deliverfile", "Fastfile", "fcgi", "Gemfile", "gemspec", "Guardfile",
              "irbrc", "jbuilder", "podspec", "prawn", "rabl", "rake", "Rakefile", "Rantfile",
              "rbx", "rjs", "ruby.rail", "Scanfile", "simplecov", "Snapfile", "thor", "Thorfile",
              "Vagrantfile"], "source.ruby", "ruby"),
    ("Cargo Build Results", [], "source.build_output.cargo", None),
    ("Rust", ["rs"], "source.rust", "rust"),
    ("SQL", ["sql", "ddl", "dml"], "source.sql", "sql"),
    ("Scala", ["scala", "sbt"], "source.scala", "scala"),
    ("Bourne Again Shell (bash)", ["sh", "bash", "zsh", "fish", ".bash_aliases",
                                   ".bash_completions", ".bash_functions", ".bash_login",
                                   ".bash_logout", ".bash_profile", ".bash_variables", ".bashrc",
                                   ".profile", ".textmate_init"], "source.shell.bash", "sh"),
    ("Shell-Unix-Generic", [], "source.shell", "sh"),
    ("commands-builtin-shell-bash", [], "source.shell.bash.commands", "sh"),
    ("HTML (Tcl)", ["adp"], "text.html.tcl", "html"),
    ("Tcl", ["tcl"], "source.tcl", "tcl"),
    ("Textile", ["textile"], "text.html.textile", None),
    ("XML", ["xml", "xsd", "xslt", "tld", "dtml", "rss", "opml", "svg"], "text.xml", "xml"),
    ("YAML", ["yaml", "yml", "sublime-syntax"], "source.yaml", "yaml"),
    ("Nix", ["nix"], "source.nix", None),
]
assert len(SYNTAXES) == 76

# base16-ocean.dark: base00..base0F.
B = ["2b303b", "343d46", "4f5b66", "65737e", "a7adba", "c0c5ce", "dfe1e8", "eff1f5",
     "bf616a", "d08770", "ebcb8b", "a3be8c", "96b5b4", "8fa1b3", "b48ead", "ab7967"]
BOLD, ITALIC = 1, 4
# Style classes of the definitions and their colour; a class not listed falls back along its
# chain of mapped classes, then to the default foreground.
THEME = [
    ("def:comment", 3, 0), ("def:shebang", 3, 0), ("def:doc-comment", 3, 0),
    ("def:doc-comment-element", 3, ITALIC), ("def:string", 11, 0), ("def:character", 11, 0),
    ("def:special-char", 12, 0), ("def:constant", 9, 0), ("def:number", 9, 0),
    ("def:special-constant", 9, 0), ("def:boolean", 9, 0), ("def:keyword", 14, 0),
    ("def:statement", 14, 0), ("def:operator", 5, 0), ("def:type", 10, 0),
    ("def:identifier", 8, 0), ("def:function", 13, 0), ("def:builtin", 12, 0),
    ("def:preprocessor", 15, 0), ("def:error", 8, 0), ("def:warning", 9, 0), ("def:note", 10, BOLD),
    ("def:net-address", 13, 0), ("def:link-destination", 13, 0), ("def:link-text", 12, 0),
    ("def:link-symbol", 5, 0), ("def:heading", 13, BOLD), ("def:emphasis", 5, ITALIC),
    ("def:strong-emphasis", 5, BOLD), ("def:inline-code", 11, 0),
    ("def:preformatted-section", 11, 0), ("def:insertion", 11, 0), ("def:deletion", 8, 0),
    ("def:list-marker", 9, 0), ("def:thematic-break", 3, 0),
    # Diff's styles map to no default class: without their own entries, added and removed
    # lines looked alike.
    ("diff:added-line", 11, 0), ("diff:removed-line", 8, 0), ("diff:changed-line", 15, 0),
    ("diff:location", 14, 0), ("diff:diff-file", 10, BOLD), ("diff:special-case", 12, 0),
]


class Spec:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.id = self.root.get("id")
        self.styles = {}
        for s in self.root.iter("style"):
            self.styles[s.get("id")] = s.get("map-to")
        self.regexes = {}
        self.contexts = {}
        self.replaces = {}
        self.case_insensitive = False
        self.keyword_class = None
        d = self.root.find("definitions")
        opts = d.find("default-regex-options") if d is not None else None
        if opts is None:
            opts = self.root.find("default-regex-options")
        if opts is not None and opts.get("case-sensitive") == "false":
            self.case_insensitive = True
        kcc = self.root.find(".//keyword-char-class")
        if kcc is not None:
            self.keyword_class = kcc.text
        if d is None:
            return
        for r in d.iter("define-regex"):
            self.regexes[r.get("id")] = r
        for r in d.iter("replace"):
            self.replaces[self.qualify(r.get("id"))] = self.qualify(r.get("ref"))
        anonymous = 0
        for c in d.iter("context"):
            if c.get("ref") is not None or c.get("sub-pattern") is not None:
                continue
            cid = c.get("id")
            if cid is None:
                anonymous += 1
                cid = "#anon%d" % anonymous
                c.set("id", cid)
            self.contexts[cid] = c

    def qualify(self, ref):
        return ref if ":" in ref else self.id + ":" + ref


class Converter:
    def __init__(self, folder):
        self.specs = {}
        for name in sorted(os.listdir(folder)):
            if name.endswith(".lang"):
                spec = Spec(os.path.join(folder, name))
                self.specs[spec.id] = spec
        self.style_index = {}
        self.styles = []
        self.pattern_index = {}
        self.patterns = []
        self.contexts = []

    # --- styles ------------------------------------------------------------------------------
    def style_chain(self, qualified):
        chain = []
        seen = set()
        while qualified and qualified not in seen:
            seen.add(qualified)
            chain.append(qualified)
            lang, _, sid = qualified.partition(":")
            spec = self.specs.get(lang)
            if spec is None or sid not in spec.styles:
                break
            qualified = spec.styles[sid]
        return chain

    def style(self, spec, ref):
        if ref is None:
            return NONE
        chain = tuple(self.style_chain(spec.qualify(ref)))
        if chain not in self.style_index:
            self.style_index[chain] = len(self.styles)
            self.styles.append(chain)
        return self.style_index[chain]

    # --- regexes -----------------------------------------------------------------------------
    def flags(self, spec, element, inherited_ci):
        ci = inherited_ci
        if element is not None and element.get("case-sensitive") is not None:
            ci = element.get("case-sensitive") == "false"
        x = element is not None and element.get("extended") == "true"
        return ci, x

    def word_class(self, spec):
        return spec.keyword_class or r"[\w]"

    def expand(self, spec, text, depth=0):
        if depth > 32:
            raise ValueError("regex definitions nest too deep in " + spec.id)
        out = []
        i = 0
        n = len(text)
        while i < n:
            ch = text[i]
            if ch == "\\" and i + 1 < n:
                nxt = text[i + 1]
                if nxt == "%" and i + 2 < n and text[i + 2] in "[]{":
                    kind = text[i + 2]
                    if kind == "[":
                        k = self.word_class(spec)
                        out.append("(?<!%s)(?=%s)" % (k, k))
                        i += 3
                        continue
                    if kind == "]":
                        k = self.word_class(spec)
                        out.append("(?<=%s)(?!%s)" % (k, k))
                        i += 3
                        continue
                    close = text.index("}", i + 3)
                    name = text[i + 3:close]
                    if "@" in name:
                        # A reference to the start match: resolved when the context opens.
                        out.append("\\%{" + name + "}")
                    else:
                        out.append(self.defined(spec, name, depth))
                    i = close + 1
                    continue
                out.append(text[i:i + 2])
                i += 2
                continue
            out.append(ch)
            i += 1
        return "".join(out)

    def defined(self, spec, name, depth):
        lang, _, rid = name.rpartition(":")
        owner = self.specs[lang] if lang else spec
        element = owner.regexes[rid]
        ci, x = self.flags(owner, element, owner.case_insensitive)
        body = self.expand(owner, element.text or "", depth + 1)
        return wrap(body, ci, x)

    def regex(self, spec, element, inherited_ci=None):
        if inherited_ci is None:
            inherited_ci = spec.case_insensitive
        ci, x = self.flags(spec, element, inherited_ci)
        return self.pattern(wrap(self.expand(spec, element.text or ""), ci, x))

    def pattern(self, text):
        if text not in self.pattern_index:
            self.pattern_index[text] = len(self.patterns)
            self.patterns.append(text)
        return self.pattern_index[text]

    # --- contexts ----------------------------------------------------------------------------
    def find(self, qualified):
        lang, _, cid = qualified.partition(":")
        spec = self.specs[lang]
        return spec, spec.contexts[cid]

    def build_language(self, lang):
        self.memo = {}
        self.transparent = {}
        self.replaces = {}
        self.collect_replaces(lang, set())
        spec = self.specs[lang]
        first = len(self.contexts)
        root = self.context(spec.qualify(lang), None, True)
        # Transparent contexts are spliced in only now: one met again while it is still being
        # read (JavaScript's expressions hold themselves) would otherwise splice in as nothing.
        for record in self.contexts[first:]:
            record["children"] = self.flatten(record["children"])
        return self.flatten(root if isinstance(root, list) else [root])

    def flatten(self, items):
        out = []
        spliced = set()

        def add(items):
            for c in items:
                if isinstance(c, tuple):
                    # Spliced once: a second time adds nothing, and a cycle would never end.
                    if c not in spliced:
                        spliced.add(c)
                        add(self.transparent[c])
                elif c not in out:
                    # The same child twice adds nothing: the first occurrence always wins.
                    out.append(c)

        add(items)
        return out

    def collect_replaces(self, lang, seen):
        # Replacements of every language reachable from the root apply while it is built.
        if lang in seen or lang not in self.specs:
            return
        seen.add(lang)
        spec = self.specs[lang]
        self.replaces.update({k: v for k, v in spec.replaces.items()})
        for c in spec.root.iter("context"):
            ref = c.get("ref")
            if ref and ":" in ref:
                self.collect_replaces(ref.split(":")[0], seen)

    def resolve(self, qualified, original):
        seen = set()
        while not original and qualified in self.replaces and qualified not in seen:
            seen.add(qualified)
            qualified = self.replaces[qualified]
        return qualified

    def context(self, qualified, style_override, original=False, ignore_style=False):
        """Index of the built context, or the key of a transparent one."""
        qualified = self.resolve(qualified, original)
        key = (qualified, style_override, ignore_style)
        if key in self.memo:
            return self.memo[key]
        spec, element = self.find(qualified)
        match = element.find("match")
        start = element.find("start")
        keywords = element.findall("keyword")
        if match is None and start is None and not keywords:
            # A transparent context: including it includes its children, once all are read.
            self.memo[key] = key
            self.transparent[key] = self.children(spec, element)
            return key
        index = len(self.contexts)
        self.memo[key] = index
        record = {"kind": 0, "flags": 0, "style": NONE, "match": NONE, "end": NONE,
                  "subs": [], "children": []}
        self.contexts.append(record)
        if ignore_style:
            record["style"] = NONE
        elif style_override is not None:
            record["style"] = style_override
        else:
            record["style"] = self.style(spec, element.get("style-ref"))
        flags = 0
        if element.get("end-at-line-end") == "true":
            flags |= 1
        if element.get("extend-parent") == "false":
            flags |= 2
        if element.get("end-parent") == "true":
            flags |= 4
        if element.get("style-inside") == "true":
            flags |= 8
        if element.get("once-only") == "true":
            flags |= 16
        record["flags"] = flags
        if keywords:
            prefix = element.find("prefix")
            suffix = element.find("suffix")
            ci = spec.case_insensitive
            if element.get("case-sensitive") is not None:
                ci = element.get("case-sensitive") == "false"
            p = self.expand(spec, prefix.text or "") if prefix is not None else \
                self.expand(spec, "\\%[")
            s = self.expand(spec, suffix.text or "") if suffix is not None else \
                self.expand(spec, "\\%]")
            words = "|".join(self.expand(spec, k.text or "") for k in keywords)
            record["match"] = self.pattern(wrap(p + "(?:" + words + ")" + s, ci, False))
        elif match is not None:
            record["match"] = self.regex(spec, match)
        else:
            record["kind"] = 1
            record["match"] = self.regex(spec, start)
            end = element.find("end")
            if end is not None:
                record["end"] = self.regex(spec, end)
            record["children"] = self.children(spec, element)
        for include in element.findall("include"):
            for sub in include.findall("context"):
                if sub.get("sub-pattern") is None:
                    continue
                where = 1 if sub.get("where") == "end" else 0
                record["subs"].append((where, sub.get("sub-pattern"),
                                       self.style(spec, sub.get("style-ref"))))
        return index

    def children(self, spec, element):
        out = []
        for include in element.findall("include"):
            for sub in include.findall("context"):
                if sub.get("sub-pattern") is not None:
                    continue
                ref = sub.get("ref")
                if ref is None:
                    built = self.context(spec.qualify(sub.get("id")), None)
                else:
                    star = ref.endswith(":*")
                    if star:
                        ref = ref[:-2]
                    if ":" in ref:
                        qualified = ref
                    elif ref in spec.contexts:
                        qualified = spec.qualify(ref)
                    else:
                        qualified = ref + ":" + ref
                    override = None
                    if sub.get("style-ref") is not None:
                        override = self.style(spec, sub.get("style-ref"))
                    if star:
                        qualified = self.resolve(qualified, sub.get("original") == "true")
                        cspec, celement = self.find(qualified)
                        built = self.children(cspec, celement)
                    else:
                        built = self.context(qualified, override, sub.get("original") == "true",
                                             sub.get("ignore-style") == "true")
                if isinstance(built, list):
                    out.extend(built)
                else:
                    out.append(built)
        return out


def wrap(body, ci, x):
    on = ("i" if ci else "") + ("x" if x else "")
    off = ("" if ci else "i") + ("" if x else "x")
    tail = "\n" if x else ""
    return "(?%s-%s:%s%s)" % (on, off, body, tail) if on else "(?-%s:%s%s)" % (off, body, tail)


def put_u32(out, value):
    out += struct.pack("<I", value)


def put_str(out, text):
    data = text.encode("utf-8")
    put_u32(out, len(data))
    out += data


def syntax_dump(folder):
    conv = Converter(folder)
    roots = {}
    built = []
    for name, exts, scope, lang in SYNTAXES:
        if lang is None:
            built.append((name, exts, scope, NONE))
            continue
        if lang not in roots:
            children = conv.build_language(lang)
            root = len(conv.contexts)
            conv.contexts.append({"kind": 1, "flags": 0, "style": NONE, "match": NONE,
                                  "end": NONE, "subs": [], "children": children})
            roots[lang] = root
        built.append((name, exts, scope, roots[lang]))
    out = bytearray(b"MVKSYN1\n")
    put_u32(out, len(conv.styles))
    for chain in conv.styles:
        put_u32(out, len(chain))
        for c in chain:
            put_str(out, c)
    put_u32(out, len(conv.patterns))
    for p in conv.patterns:
        put_str(out, p)
    put_u32(out, len(conv.contexts))
    for c in conv.contexts:
        put_u32(out, c["kind"])
        put_u32(out, c["flags"])
        put_u32(out, c["style"])
        put_u32(out, c["match"])
        put_u32(out, c["end"])
        put_u32(out, len(c["subs"]))
        for where, group, style in c["subs"]:
            put_u32(out, where)
            put_str(out, group)
            put_u32(out, style)
        put_u32(out, len(c["children"]))
        for child in c["children"]:
            put_u32(out, child)
    put_u32(out, len(built))
    for name, exts, scope, root in built:
        put_str(out, name)
        put_u32(out, len(exts))
        for e in exts:
            put_str(out, e)
        put_str(out, scope)
        put_u32(out, root)
    return bytes(out)


def theme_dump():
    out = bytearray(b"MVKTHM1\n")
    put_u32(out, 1)
    put_str(out, "base16-ocean.dark")
    out += bytes.fromhex(B[5] + "ff")
    put_u32(out, len(THEME))
    for cls, colour, flags in THEME:
        put_str(out, cls)
        out += bytes.fromhex(B[colour] + "ff")
        out.append(flags)
    return zlib.compress(bytes(out), 9)


def c_array(name, data):
    lines = []
    for i in range(0, len(data), 32):
        lines.append(",".join(str(b) for b in data[i:i + 32]) + ",")
    return ("extern const unsigned char %s[];\nextern const std::size_t %sSize;\n"
            "const unsigned char %s[] = {\n%s\n};\nconst std::size_t %sSize = %d;\n") % (
        name, name,
        name, "\n".join(lines), name, len(data))


def main():
    folder, output = sys.argv[1], sys.argv[2]
    syntaxes = syntax_dump(folder)
    theme = theme_dump()
    text = ("// Generated by make_dumps.py from the installed language definitions; do not edit.\n"
            "#include <cstddef>\n\nnamespace marvek::content::highlight::detail {\n\n" +
            c_array("kSyntaxDump", syntaxes) + "\n" + c_array("kThemeDump", theme) +
            "\n}  // namespace marvek::content::highlight::detail\n")
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
