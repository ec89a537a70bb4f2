# cmake -DPAYLOAD=<file> -DSOURCE=<file.cpp> -P write_payload_source.cmake: writes
# the source kelvanto_add_launcher compiles to embed PAYLOAD, for the quoting test.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/KelvantoLauncher.cmake")
_kelvanto_write_payload_source("${SOURCE}" "${PAYLOAD}")
