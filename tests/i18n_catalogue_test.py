#!/usr/bin/env python3
"""Every language's catalogue against the strings the sources mark now.

The template is made afresh from the sources, so a string marked since the
committed template was made, and not yet translated, fails here rather than
showing up in English in a translated window. The console lines are the
program's own record, the same in every locale, so none may become a msgid.

Usage: i18n_catalogue_test.py --top DIR --xgettext X --msgfmt F --msgcmp C
                              -- XGETTEXT_OPTION...
"""
import argparse
import ast
import os
import re
import subprocess
import sys
import tempfile

CONSOLE_PREFIXES = ("genPinkNoise():", "play_wave_file_o():", "main():")
# Where the program's console lines are written; tests only quote them.
CONSOLE_SOURCE_FOLDERS = ("app", "common", "noise", "playback")
MARKERS = re.compile(r"(?<![A-Za-z0-9_])(_|N_|ngettext)\s*\(")
# Adjacent literals, as the compiler joins them.
LITERALS = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
TIME_LIMIT = 60


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=TIME_LIMIT)


def listed(path):
    """The entries of POTFILES or LINGUAS: words, without comments."""
    with open(path, encoding="utf-8") as f:
        return [word for line in f if not line.lstrip().startswith("#") for word in line.split()]


def c_string(literals):
    """The text of adjacent C string literals (ASCII escapes are enough for
    console lines; anything else is kept as written)."""
    parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', literals)
    return "".join(parts).encode("latin-1", "backslashreplace").decode("unicode_escape")


def msgids(po_path):
    """The msgids and msgid_plurals of a catalogue, in the catalogue's own
    quoting undone."""
    ids, current, key = [], None, None
    with open(po_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            match = re.match(r"^(msgid|msgid_plural|msgstr(?:\[\d+\])?|msgctxt)\s+(\".*\")$", line)
            if match:
                if current is not None and key in ("msgid", "msgid_plural"):
                    ids.append(current)
                key, current = match.group(1), ast.literal_eval(match.group(2))
            elif line.startswith('"') and current is not None:
                current += ast.literal_eval(line)
            else:
                if current is not None and key in ("msgid", "msgid_plural"):
                    ids.append(current)
                current, key = None, None
    if current is not None and key in ("msgid", "msgid_plural"):
        ids.append(current)
    return [i for i in ids if i]


def console_lines(top):
    """(file, text after the prefix) of every console line in the program."""
    found = []
    for folder in CONSOLE_SOURCE_FOLDERS:
        for root, _, names in os.walk(os.path.join(top, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    source = f.read()
                for literals in LITERALS.findall(source):
                    text = c_string(literals)
                    for prefix in CONSOLE_PREFIXES:
                        if text.startswith("\n" + prefix):
                            found.append((os.path.relpath(path, top), text[len(prefix) + 1:].strip()))
    return found


def files_that_mark(top):
    marking = []
    for root, _, names in os.walk(os.path.join(top, "app")):
        for name in sorted(names):
            if name.endswith((".cpp", ".h", ".c")):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    if MARKERS.search(f.read()):
                        marking.append(os.path.relpath(path, top))
    return sorted(marking)


def statistics(stderr):
    """msgfmt --statistics: translated, fuzzy, untranslated."""
    counts = {}
    for number, what in re.findall(r"(\d+) (translated|fuzzy|untranslated)", stderr):
        counts[what] = int(number)
    return counts.get("translated", 0), counts.get("fuzzy", 0), counts.get("untranslated", 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", required=True)
    parser.add_argument("--xgettext", required=True)
    parser.add_argument("--msgfmt", required=True)
    parser.add_argument("--msgcmp", required=True)
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    po_dir = os.path.join(args.top, "po")
    failures = []

    potfiles = listed(os.path.join(po_dir, "POTFILES"))
    for path in potfiles:
        if not os.path.isfile(os.path.join(args.top, path)):
            failures.append("po/POTFILES names %s, which does not exist" % path)
    for path in files_that_mark(args.top):
        if path not in potfiles:
            failures.append("%s marks strings for translation but po/POTFILES does not list it" % path)

    with tempfile.TemporaryDirectory(prefix="pinknoise-i18n-") as scratch:
        template = os.path.join(scratch, "pinknoise.pot")
        made = run([args.xgettext] + args.options + ["--directory=" + args.top,
                                                     "--files-from=" + os.path.join(po_dir, "POTFILES"),
                                                     "--output=" + template])
        if made.returncode != 0 or not os.path.isfile(template):
            print("xgettext could not make the template:\n" + made.stderr)
            return 1
        marked = msgids(template)
        print("%d msgids marked in %s" % (len(marked), ", ".join(potfiles)))
        if not marked:
            failures.append("the fresh template holds no strings")

        languages = listed(os.path.join(po_dir, "LINGUAS"))
        if not languages:
            failures.append("po/LINGUAS names no language")
        catalogues = [("template", template)] + [(lang, os.path.join(po_dir, lang + ".po")) for lang in languages]
        for lang, po in catalogues[1:]:
            checked = run([args.msgfmt, "--check", "--statistics", "--output-file=" + os.devnull, po])
            translated, fuzzy, untranslated = statistics(checked.stderr)
            print("%s: %s" % (lang, checked.stderr.strip()))
            if checked.returncode != 0:
                failures.append("msgfmt --check rejects po/%s.po:\n%s" % (lang, checked.stderr))
            if fuzzy or untranslated or not translated:
                failures.append("po/%s.po: %d translated, %d fuzzy, %d untranslated" %
                                (lang, translated, fuzzy, untranslated))
            # Fuzzy and untranslated entries count as missing here.
            compared = run([args.msgcmp, "--no-fuzzy-matching", po, template])
            if compared.returncode != 0:
                failures.append("po/%s.po lacks translations of strings the sources mark:\n%s" %
                                (lang, compared.stderr))

        lines = console_lines(args.top)
        print("%d console lines in the sources" % len(lines))
        if not lines:
            failures.append("no console lines found in the sources; the search for them is broken")
        for name, path in catalogues:
            for msgid in msgids(path):
                for prefix in CONSOLE_PREFIXES:
                    if prefix in msgid:
                        failures.append("%s: the console prefix %s is in the msgid %r" % (name, prefix, msgid))
                for source, text in lines:
                    if msgid.strip() == text:
                        failures.append("%s: the console line of %s, %r, is a msgid" % (name, source, text))

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
