#!/usr/bin/env python3
"""Writes utoencrypt200.css from utoencrypt100.css: every pixel size doubled and
every picture taken in its @2x form. Run after editing the 100 % theme."""
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
text = (here / "utoencrypt100.css").read_text(encoding="utf-8")
text = text.replace("100 % scale", "200 % scale")
text = re.sub(r"(\d+)px", lambda m: f"{int(m.group(1)) * 2}px", text)
# An unquoted "@" does not parse inside url().
text = re.sub(r"url\(([^)\"]+)\.png\)", r'url("\1@2x.png")', text)
(here / "utoencrypt200.css").write_text(text, encoding="utf-8")
