# Writes a Qt resource list of every file of the built interface, under the prefix /ui.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(out "<RCC>\n  <qresource prefix=\"/ui\">\n")
foreach(f ${files})
  string(APPEND out "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND out "  </qresource>\n</RCC>\n")
file(WRITE ${QRC} "${out}")
