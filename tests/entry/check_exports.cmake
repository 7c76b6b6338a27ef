# Checks PROGRAM's dynamic symbol table and its needed libraries.
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()

# Own functions only: text, weak and indirect symbols; data and linker symbols aside.
set(functions)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[TtWwi] ([^ ]+)$")
    list(APPEND functions ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT functions)
set(expected free_mirrorlist get_mirrorlist get_url spider_url strntr)
if(NOT functions STREQUAL expected)
  message(FATAL_ERROR "exported functions: '${functions}', expected '${expected}'\n${symbols}")
endif()

execute_process(COMMAND ${READELF} -d ${PROGRAM}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}")
endif()
if(dynamic MATCHES "NEEDED[^\n]*(libstdc\\+\\+|libgcc_s)")
  message(FATAL_ERROR "the C++ runtime is needed:\n${dynamic}")
endif()
