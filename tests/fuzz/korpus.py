#!/usr/bin/env python3
"""Seeds for fuzz_url from the URL test cases: "base\ninput" or the input alone."""
import json
import pathlib
import sys

faelle, ziel = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
ziel.mkdir(parents=True, exist_ok=True)
for n, fall in enumerate(f for f in json.loads(faelle.read_text()) if isinstance(f, dict)):
    text = fall["input"] if fall.get("base") is None else fall["base"] + "\n" + fall["input"]
    (ziel / f"{n:04d}").write_bytes(text.encode("utf-8", "replace"))
