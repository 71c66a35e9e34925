#!/usr/bin/python3
"""Tokenizes every input of corpus.json with Python's html5lib (Debian's python3-html5lib) and
writes tokens.json: for each input its tokens as html5lib gives them, once in the ordinary states
and once with the text-state switches a tree builder makes after "title", "textarea", "style",
"script", "plaintext" and the like. Characters are joined, parse errors dropped."""
import json
import pathlib

from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes

here = pathlib.Path(__file__).resolve().parent
RCDATA = {"title", "textarea"}
RAWTEXT = {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}


def tokenize(text, switching):
    tokenizer = HTMLTokenizer(text)
    out = []
    for token in tokenizer:
        kind = token["type"]
        if kind in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
            if out and out[-1][0] == "Character":
                out[-1][1] += token["data"]
            else:
                out.append(["Character", token["data"]])
        elif kind == tokenTypes["StartTag"]:
            out.append(["StartTag", token["name"], [[k, v] for k, v in token["data"].items()],
                        token["selfClosing"]])
            name = token["name"]
            if switching:
                if name in RCDATA:
                    tokenizer.state = tokenizer.rcdataState
                elif name in RAWTEXT:
                    tokenizer.state = tokenizer.rawtextState
                elif name == "script":
                    tokenizer.state = tokenizer.scriptDataState
                elif name == "plaintext":
                    tokenizer.state = tokenizer.plaintextState
        elif kind == tokenTypes["EndTag"]:
            out.append(["EndTag", token["name"]])
        elif kind == tokenTypes["Comment"]:
            out.append(["Comment", token["data"]])
        elif kind == tokenTypes["Doctype"]:
            out.append(["Doctype", token["name"] or "", token["publicId"], token["systemId"],
                        token["correct"]])
    return out


cases = json.loads((here / "corpus.json").read_text())
result = [{"input": text, "plain": tokenize(text, False), "switching": tokenize(text, True)}
          for text in cases]
lines = ",\n".join(json.dumps(r, ensure_ascii=False) for r in result)
(here / "tokens.json").write_text("[\n" + lines + "\n]\n")
print(f"{len(result)} inputs")
