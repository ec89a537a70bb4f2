# cmake -DNM=<nm> -DPROGRAM=<kelvanto-pack> -P links_no_launcher_code.cmake
# Fails when PROGRAM defines an operator new or the launcher's fail(). The
# packer's own pack_main must be among the symbols, so an unreadable or
# stripped program fails too instead of passing with nothing to look at.
execute_process(COMMAND "${NM}" -C "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed (${status})")
endif()
if(NOT symbols MATCHES "\n[0-9a-f]+ T pack_main\\(")
  message(FATAL_ERROR "${PROGRAM}: pack_main is not among its symbols; nothing to check")
endif()
string(REGEX MATCHALL "\n[0-9a-f]+ [TtWw] (operator new[^\n]*|fail\\([^\n]*)" found "${symbols}")
# Placement new cannot be replaced; an unoptimised build emits the library's own copy.
list(FILTER found EXCLUDE REGEX "operator new(\\[\\])?\\(unsigned long, void\\*\\)")
if(found)
  string(REPLACE ";" "" found "${found}")
  message(FATAL_ERROR "${PROGRAM} defines what only the launcher may:${found}")
endif()
message(STATUS "${PROGRAM}: no operator new or fail() of its own")
