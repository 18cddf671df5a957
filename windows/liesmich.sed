# LIESMICH.md as LIESMICH.txt, the read-me beside gillespie.exe in the zip
# for Windows users, which holds no README.md, no docs/ and no pictures:
# the line that points to the English read-me goes, and so do the table of
# pictures and the paragraph about them; the licence is named as the zip
# names it; every other link keeps its text alone.
1 {
    /^\[[^]]*\](README\.md)$/ {
        N
        d
    }
}
/^| !\[/,/^$/d
/^Das zweite Bild oben zeigt/,/^$/d
s/\[LICENSE\](LICENSE)/LICENSE.txt/g
s/\[\([^]]*\)\]([^)]*)/\1/g
