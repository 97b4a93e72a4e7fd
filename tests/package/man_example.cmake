# SPDX-License-Identifier: MIT
# Writes the example program of a manual page (the text between its .EX and .EE
# lines, its roff escapes undone) to a C file:
#   cmake -DPAGE=<page> -DOUT=<file.c> -P man_example.cmake
file(READ ${PAGE} page)
string(FIND "${page}" "\n.EX\n" start)
string(FIND "${page}" "\n.EE\n" end)
if(start EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "${PAGE}: no example between .EX and .EE")
endif()
math(EXPR start "${start} + 5")
math(EXPR length "${end} + 1 - ${start}")
string(SUBSTRING "${page}" ${start} ${length} example)
string(REPLACE "\\-" "-" example "${example}")
string(REPLACE "\\e" "\\" example "${example}")
file(WRITE ${OUT} "${example}")
