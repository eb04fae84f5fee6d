#!/usr/bin/env python3
"""Every language's catalogue against the strings the sources mark now.

The template is made afresh from the sources, so a string marked since the
committed template was made, and not yet translated, fails here rather than
showing up in English in a translated window; the committed template must
hold the same strings. The desktop entry's Comment and Keywords and the
metainfo's texts are in it too, read here from those files on their own;
the entry's Name, the window's title, is the same in every language and is
in no catalogue. The console lines are the program's own record, the same
in every locale, so none may become a msgid. Each language's typography is
checked where it has rules a translator can miss (French spaces and quotes,
Spanish opening marks), and the names GenNoise, PLAY and STOP stay as they
are.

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
import xml.etree.ElementTree as ElementTree

CONSOLE_PREFIXES = ("genPinkNoise():", "play_wave_file_o():", "main():")
# Where the program's console lines are written; tests only quote them.
CONSOLE_SOURCE_FOLDERS = ("app", "common", "noise", "playback")
MARKERS = re.compile(r"(?<![A-Za-z0-9_])(_|N_|ngettext)\s*\(")
# Adjacent literals, as the compiler joins them.
LITERALS = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
TIME_LIMIT = 60
# The program's own names, in every language.
KEPT_NAMES = ("GenNoise", "PLAY", "STOP")
APP_ID = "net.pinknoisegen.PinkNoise"
ENTRY = "data/%s.desktop.in" % APP_ID
METAINFO = "data/%s.metainfo.xml.in" % APP_ID
# What AppStream's rules for gettext take from a metainfo file.
METAINFO_TEXTS = ("summary", "developer_name", "description/p", "description/ul/li", "description/ol/li",
                  "screenshots/screenshot/caption", "releases/release/description/p",
                  "keywords/keyword")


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


# Where the program marks strings: the window, and the choices' tables
# whose labels it shows.
MARKING_FOLDERS = ("app", "sound")


def files_that_mark(top):
    marking = []
    for root, _, names in (walked for folder in MARKING_FOLDERS for walked in os.walk(os.path.join(top, folder))):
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


def entry_texts(top):
    """The entry's keys and values in its [Desktop Entry] group."""
    values = {}
    with open(os.path.join(top, ENTRY), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def metainfo_texts(top):
    """The metainfo's translatable texts, their white space folded as
    xgettext folds it; and its name, which is marked translate="no"."""
    root = ElementTree.parse(os.path.join(top, METAINFO)).getroot()
    texts = []
    for path in METAINFO_TEXTS:
        for element in root.findall(path):
            if element.get("translate") != "no":
                texts.append(" ".join("".join(element.itertext()).split()))
    return texts, root.find("name")


# Typography by language: (what is wrong, a pattern that finds it).
FORMAT_DIRECTIVE = r"%(?:\d+\$)?[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|L|z|j|t)?[diouxXeEfFgGcsp]"
TYPOGRAPHY = {
    "fr": [
        ("a colon, semicolon, exclamation or question mark without a no-break space before it",
         re.compile(r"(?<![\u00a0\u202f])[:;!?](?=\s|$)")),
        ("a percent sign without a no-break space before it", re.compile(r"(?<![\u00a0\u202f])%%")),
        ("straight quotation marks instead of « »", re.compile(r'"')),
        ("« or » without a no-break space inside", re.compile(r"«(?!\u00a0)|(?<!\u00a0)»")),
        ("a straight apostrophe instead of ’", re.compile(r"'")),
        ("three dots instead of …", re.compile(r"\.\.\.")),
    ],
    "es": [
        ("a question without its opening ¿", re.compile(r"^[^¿]*\?")),
        ("an exclamation without its opening ¡", re.compile(r"^[^¡]*!")),
        ("straight quotation marks instead of « »", re.compile(r'"')),
        ("three dots instead of …", re.compile(r"\.\.\.")),
    ],
}


def translations(po_path):
    """(msgid, msgstr) of every translated entry; a plural's forms each."""
    found, msgid, key, current = [], None, None, None

    def close():
        if key is not None and key.startswith("msgstr") and msgid and current:
            found.append((msgid, current))
    with open(po_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            match = re.match(r"^(msgid|msgid_plural|msgstr(?:\[\d+\])?|msgctxt)\s+(\".*\")$", line)
            if match:
                close()
                key, current = match.group(1), ast.literal_eval(match.group(2))
                if key == "msgid":
                    msgid = current
            elif line.startswith('"') and key is not None:
                current += ast.literal_eval(line)
                if key == "msgid":
                    msgid = current
            else:
                close()
                key, current = None, None
    close()
    return found


def check_translation(lang, msgid, msgstr):
    """What is wrong with one translation, as sentences."""
    wrong = []
    for name in KEPT_NAMES:
        if name in msgid and name not in msgstr:
            wrong.append("%s is not kept as it is" % name)
    if msgid.count("_") == 1 and msgstr.count("_") != 1:
        wrong.append("the mnemonic's underscore is lost or doubled")
    keywords = re.fullmatch(r"(?:[^;\s][^;]*;)+", msgid) is not None
    if keywords and not re.fullmatch(r"(?:[^;\s][^;]*[^;\s]?;)+", msgstr):
        wrong.append("a list of keywords not each ended by a semicolon")
    # The directives go; a literal %% stays, read from the left as printf does.
    text = re.sub("%%|" + FORMAT_DIRECTIVE, lambda m: m.group(0) if m.group(0) == "%%" else "", msgstr)
    # A keyword list's semicolons separate; they are not punctuation.
    for what, pattern in [] if keywords else TYPOGRAPHY.get(lang, []):
        if pattern.search(text):
            wrong.append(what)
    return ["po/%s.po: %s in %r" % (lang, w, msgstr) for w in wrong]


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
    for path in files_that_mark(args.top) + [ENTRY, METAINFO]:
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
        committed = msgids(os.path.join(po_dir, "pinknoise.pot"))
        for msgid in sorted(set(marked) - set(committed)):
            failures.append("po/pinknoise.pot lacks %r (make pinknoise-pot)" % msgid)
        for msgid in sorted(set(committed) - set(marked)):
            failures.append("po/pinknoise.pot holds %r, which no source marks now (make pinknoise-pot)" % msgid)

        entry = entry_texts(args.top)
        texts, name = metainfo_texts(args.top)
        data_texts = [entry.get("Comment"), entry.get("Keywords")] + texts
        print("%d texts of the desktop entry and the metainfo" % len(data_texts))
        if len(texts) < 5 or None in data_texts:
            failures.append("the entry's Comment and Keywords or the metainfo's texts were not found")
        for text in data_texts:
            if text is not None and text not in marked:
                failures.append("the fresh template lacks %r from the desktop entry or the metainfo" % text)
        title = entry.get("Name")
        if name is None or name.text != title or name.get("translate") != "no":
            failures.append("the metainfo's name is not the entry's Name %r marked translate=\"no\"" % title)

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
        for lang, po in catalogues[1:]:
            for msgid, msgstr in translations(po):
                failures.extend(check_translation(lang, msgid, msgstr))

        for name, path in catalogues:
            if title in msgids(path):
                failures.append("%s: the window's title %r is a msgid; it is the same in every language" % (name, title))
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
