# Wraps a text file into a C++ raw string literal: cmake -DIN=... -DOUT=... -P
file(READ ${IN} text)
string(FIND "${text}" ")zwpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the literal's closing delimiter")
endif()
file(WRITE ${OUT}.tmp "R\"zwpage(${text})zwpage\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
