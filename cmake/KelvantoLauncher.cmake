# kelvanto_add_launcher(<target> APP_DIR <dir> EXE <relpath> | PAYLOAD <file>
#                       [OUTPUT_NAME <name>] [ICON <file.ico>] [DEPENDS <files or targets>...])
#
# Builds a launcher executable that carries the application directory APP_DIR
# (packed at build time with kelvanto-pack, EXE naming its main executable) or a
# ready PAYLOAD file. DEPENDS names what produces APP_DIR's contents at build time.
# The launcher's code comes from the targets kelvanto_core and kelvanto_launcher_main,
# which add_subdirectory() of this project provides. The calling project needs only
# the CXX language.

set(KELVANTO_PACK_EXECUTABLE "" CACHE FILEPATH
    "kelvanto-pack for the build machine (needed when cross building; else the built one is used)")

# Escapes TEXT for the inside of a double-quoted C or assembler string.
function(_kelvanto_quote out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes SOURCE, a C++ file that places the bytes of the file PAYLOAD between the
# symbols kelvanto_payload_start and kelvanto_payload_end in a read-only section.
# Rewrites SOURCE only when its text changes.
function(_kelvanto_write_payload_source source payload)
  if(WIN32)
    _kelvanto_quote(KELVANTO_PAYLOAD_SECTION ".rdata,\"dr\"")
  else()
    _kelvanto_quote(KELVANTO_PAYLOAD_SECTION ".rodata")
  endif()
  # Quoted once for the assembler's string, once more for the C++ literal around it.
  _kelvanto_quote(path "${payload}")
  _kelvanto_quote(KELVANTO_PAYLOAD_FILE "\"${path}\"")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../libs/portable/resources/payload.cpp.in" "${source}" @ONLY)
endfunction()

function(kelvanto_add_launcher target)
  cmake_parse_arguments(K "" "APP_DIR;EXE;PAYLOAD;OUTPUT_NAME;ICON" "DEPENDS" ${ARGN})
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  if(NOT TARGET kelvanto_launcher_main)
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): add_subdirectory(${root}) first")
  endif()
  if(K_APP_DIR AND K_PAYLOAD)
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): give APP_DIR or PAYLOAD, not both")
  endif()
  if(K_APP_DIR)
    if(NOT K_EXE)
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): APP_DIR needs EXE")
    endif()
    if(KELVANTO_PACK_EXECUTABLE)
      set(pack "${KELVANTO_PACK_EXECUTABLE}")
      set(pack_dep "")
    elseif(TARGET kelvanto-pack AND NOT CMAKE_CROSSCOMPILING)
      set(pack "$<TARGET_FILE:kelvanto-pack>")
      set(pack_dep kelvanto-pack)
    else()
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): set KELVANTO_PACK_EXECUTABLE to a kelvanto-pack for this machine")
    endif()
    get_filename_component(app_dir "${K_APP_DIR}" ABSOLUTE)
    file(GLOB_RECURSE app_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${app_dir}/*")
    set(payload "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
    # Names Windows holds as one file stop a Windows launcher's pack; for Linux they warn.
    if(WIN32)
      set(pack_target windows)
    else()
      set(pack_target linux)
    endif()
    add_custom_command(OUTPUT "${payload}"
      COMMAND "${pack}" pack "${app_dir}" --exe "${K_EXE}" -o "${payload}" --quiet --target ${pack_target}
      DEPENDS ${pack_dep} ${app_files} ${K_DEPENDS}
      COMMENT "Packing ${app_dir} for ${target}"
      VERBATIM)
  elseif(K_PAYLOAD)
    get_filename_component(payload "${K_PAYLOAD}" ABSOLUTE)
  else()
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): APP_DIR or PAYLOAD is needed")
  endif()

  set(embed "${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.cpp")
  _kelvanto_write_payload_source("${embed}" "${payload}")
  # The compiler's dependency scan does not see .incbin.
  set_source_files_properties("${embed}" PROPERTIES OBJECT_DEPENDS "${payload}")
  add_custom_target(${target}_payload DEPENDS "${payload}")
  # Targets named in DEPENDS are built first, so a rule they own runs only once.
  foreach(dep IN LISTS K_DEPENDS)
    if(TARGET "${dep}")
      add_dependencies(${target}_payload "${dep}")
    endif()
  endforeach()

  set(sources "${embed}" $<TARGET_OBJECTS:kelvanto_launcher_main>)
  if(WIN32)
    if(NOT K_ICON)
      set(K_ICON "${root}/libs/portable/resources/kelvanto.ico")
    endif()
    get_filename_component(icon "${K_ICON}" ABSOLUTE)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    file(WRITE "${rc}.in" "KELVANTO_ICON ICON \"@icon@\"\n")
    configure_file("${rc}.in" "${rc}" @ONLY)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${icon}")
    list(APPEND sources "${rc}")
  endif()
  add_executable(${target} ${sources})
  add_dependencies(${target} ${target}_payload)
  target_link_libraries(${target} PRIVATE kelvanto_core)
  if(K_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${K_OUTPUT_NAME}")
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_options(${target} PRIVATE -municode -mwindows -s)
  elseif(NOT KELVANTO_SANITIZE)
    # The C++ runtime goes inside: the launcher then needs only the C library and
    # libcrypto where it is carried, and starts without loading libstdc++.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
