# cmake -DNM=<nm> -DPROGRAM=<kelvanto-pack> [-DSTATIC=ON] -P links_no_launcher_code.cmake
# Fails when PROGRAM defines the launcher's fail() or takes the launcher's
# replaced operator new. The packer's own pack_main must be among the symbols,
# so an unreadable or stripped program fails too instead of passing with nothing
# to look at. Its link map (PROGRAM.map) must name none of the launcher's code:
# neither its library nor the allocator. Linked dynamically, nm must also show no
# operator new at all; a static program carries the C++ runtime's own.
execute_process(COMMAND "${NM}" -C "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed (${status})")
endif()
if(NOT symbols MATCHES "\n[0-9a-f]+ T pack_main\\(")
  message(FATAL_ERROR "${PROGRAM}: pack_main is not among its symbols; nothing to check")
endif()
if(STATIC)
  set(pattern "\n[0-9a-f]+ [TtWw] (fail\\([^\n]*)")
else()
  set(pattern "\n[0-9a-f]+ [TtWw] (operator new[^\n]*|fail\\([^\n]*)")
endif()
string(REGEX MATCHALL "${pattern}" found "${symbols}")
# Placement new cannot be replaced; an unoptimised build emits the library's own copy.
list(FILTER found EXCLUDE REGEX "operator new(\\[\\])?\\(unsigned long, void\\*\\)")
if(EXISTS "${PROGRAM}.map")
  file(READ "${PROGRAM}.map" map)
  string(REGEX MATCHALL "[^ \n(]*(libkelvanto_launcher_lib\\.a|allocator\\.cpp\\.o)" launcher_inputs "${map}")
  list(REMOVE_DUPLICATES launcher_inputs)
  foreach(input IN LISTS launcher_inputs)
    list(APPEND found "\n  linked from ${input}")
  endforeach()
elseif(STATIC)
  message(FATAL_ERROR "${PROGRAM}.map: no link map to read")
endif()
if(found)
  string(REPLACE ";" "" found "${found}")
  message(FATAL_ERROR "${PROGRAM} defines what only the launcher may:${found}")
endif()
message(STATUS "${PROGRAM}: no operator new or fail() of its own")
