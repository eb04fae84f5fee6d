# What the installed desktop entry and metainfo must carry for each
# language: the shell tests source this; the sourcing script defines fail().

# The languages of po/LINGUAS, one a line.
linguas() {
  sed -e 's/#.*//' "$1" | tr -s ' \t' '\n\n' | sed '/^$/d'
}

# check_translated_data ENTRY METAINFO LANGUAGE...: the entry has Comment
# and Keywords in every language and its Name in none (it is the window's
# title); the metainfo has every text the English has, in every language,
# and its name in none.
check_translated_data() {
  local entry=$1 metainfo=$2 lang
  shift 2
  (($# > 0)) || fail "no languages to look for"
  grep -q '^Name\[' "$entry" && fail "the entry's Name is translated: $(grep '^Name\[' "$entry")"
  for lang in "$@"; do
    local key
    for key in Comment Keywords; do
      local english translated
      english=$(sed -n "s/^$key=//p" "$entry")
      translated=$(sed -n "s/^$key\[$lang\]=//p" "$entry")
      [[ -n $translated ]] || fail "the entry has no $key[$lang]"
      [[ $translated != "$english" ]] || fail "the entry's $key[$lang] is the English one"
    done
    [[ $(sed -n "s/^Keywords\[$lang\]=//p" "$entry") == *\; ]] || fail "Keywords[$lang] does not end with ;"
  done
  python3 - "$metainfo" "$@" <<'PY' || fail "the metainfo's translations (above)"
import sys
import xml.etree.ElementTree as ElementTree

LANG = "{http://www.w3.org/XML/1998/namespace}lang"
root = ElementTree.parse(sys.argv[1]).getroot()
wrong = []
if [e for e in root.findall("name") if e.get(LANG)]:
    wrong.append("the name is translated; it is the window's title")
# Each translatable element is followed by its translations, as msgfmt
# writes them: the English one first, then one per language.
for parent in root.iter():
    children = list(parent)
    for i, child in enumerate(children):
        if child.get(LANG) is not None or child.tag not in ("summary", "developer_name", "p", "li", "caption"):
            continue
        english = " ".join("".join(child.itertext()).split())
        given = {}
        for sibling in children[i + 1:]:
            if sibling.tag != child.tag or sibling.get(LANG) is None:
                break
            given[sibling.get(LANG)] = " ".join("".join(sibling.itertext()).split())
        for lang in sys.argv[2:]:
            if not given.get(lang):
                wrong.append("<%s> %r has no %s translation" % (child.tag, english[:40], lang))
            elif given[lang] == english:
                wrong.append("<%s> %r is English in %s" % (child.tag, english[:40], lang))
for line in wrong:
    print("metainfo: " + line, file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
}
