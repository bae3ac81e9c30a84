# Writes the page script IN as the C++ text kDesktopBridgeScript in OUT.
file(READ ${IN} content)
file(WRITE ${OUT} "namespace qv::desktop {\nextern const char kDesktopBridgeScript[];\nconst char kDesktopBridgeScript[] = R\"QVJS(${content})QVJS\";\n}\n")
