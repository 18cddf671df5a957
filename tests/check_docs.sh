#!/usr/bin/env bash
# Checks the read-mes and the pages under docs/: README.md and LIESMICH.md
# point to each other in their first line, and every relative link and
# picture in them names a file of the project, and, for a link with
# #anchor, a heading in that file.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8
fail() {
    echo "docs check: $*" >&2
    exit 1
}

head -n 1 README.md | grep -q '](LIESMICH.md)' || fail "README.md's first line does not link LIESMICH.md"
head -n 1 LIESMICH.md | grep -q '](README.md)' || fail "LIESMICH.md's first line does not link README.md"

# anchors FILE: the anchor of each heading in FILE, as the Markdown renderer
# makes it: lower case, everything but letters, digits, '_', '-' and spaces
# dropped, spaces as hyphens.
anchors() {
    perl -CSD -ne 'next unless s/^#{1,6}\s+//; chomp; $_ = lc; s/[^\w\- ]//g; s/ /-/g; print "$_\n"' "$1"
}

checked=0
for doc in README.md LIESMICH.md docs/*.md; do
    dir=$(dirname "$doc")
    # The targets of [text](target) and ![text](target), outside code.
    while IFS= read -r target; do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
        file=${target%%#*}
        anchor=
        [ "$file" = "$target" ] || anchor=${target#*#}
        if [ -z "$file" ]; then
            path=$doc
        else
            path=$file
            [ "$dir" = . ] || path=$dir/$file
            [ -e "$path" ] || fail "$doc links $target, but $path does not exist"
        fi
        if [ -n "$anchor" ]; then
            anchors "$path" | grep -qx -F -- "$anchor" || fail "$doc links $target, but $path has no such heading"
        fi
        checked=$((checked + 1))
    done < <(perl -CSD -ne '$code = !$code if /^```/; next if $code; s/`[^`]*`//g; print "$1\n" while /\]\(([^)\s]+)\)/g' "$doc")
done
echo "docs check: $checked links in README.md, LIESMICH.md and docs/ lead where they say"
