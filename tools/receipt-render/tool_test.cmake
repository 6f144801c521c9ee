# Runs receipt-render on a good and on a refused document and checks what it leaves.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

execute_process(COMMAND ${TOOL} ${DOC} ${OUT}/r.bin ${OUT}/r.png RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sample receipt: exit ${rc}")
endif()
file(READ ${OUT}/r.bin head LIMIT 2 HEX)
file(READ ${OUT}/r.png sig LIMIT 8 HEX)
if(NOT head STREQUAL "1b40" OR NOT sig STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "sample receipt: unexpected output ${head} ${sig}")
endif()

file(WRITE ${OUT}/bad.json "{\"paperMm\":57,\"blocks\":[]}")
execute_process(COMMAND ${TOOL} ${OUT}/bad.json ${OUT}/b.bin ${OUT}/b.png
  RESULT_VARIABLE rc ERROR_VARIABLE err)
string(STRIP "${err}" err)
set(want "{\"code\":\"invalid_document\",\"message\":\"The receipt could not be prepared (paper width 57mm).\"}")
if(NOT rc EQUAL 1 OR NOT err STREQUAL want OR EXISTS ${OUT}/b.bin OR EXISTS ${OUT}/b.png)
  message(FATAL_ERROR "refused document: exit ${rc}, stderr ${err}")
endif()
