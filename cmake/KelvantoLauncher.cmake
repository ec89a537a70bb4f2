# kelvanto_add_launcher(<target> APP_DIR <dir> EXE <relpath> | PAYLOAD <file> [NO_VERIFY]
#                       [TARGET windows|linux] [OUTPUT_NAME <name>] [ICON <file.ico>]
#                       [INSTALL_DIR_NAME <name>] [PROGRESS_WINDOW [TITLE <text>]] [REMOVE_STALE] [QUICK_CHECK]
#                       [FILE_VERSION <X.Y[.Z[.W]]> [PRODUCT <text>] [COMPANY <text>]
#                        [DESCRIPTION <text>] [COPYRIGHT <text>]]
#                       [DEPENDS <files or targets>...])
#
# Writes a finished launcher, <OUTPUT_NAME or target>[.exe] in the current binary
# directory, with `kelvanto-pack build`: the application directory APP_DIR (EXE
# naming its main executable) or a ready PAYLOAD file put into the launcher stub
# for TARGET. INSTALL_DIR_NAME names the installation folder (default kelvanto).
# PROGRESS_WINDOW makes a start that has files to write show its progress (a
# window on Windows, a line on a Linux terminal) under TITLE (default the
# installation folder's name); on Windows a failure that ends such a launcher
# started from the desktop shows in a message box too. FILE_VERSION (TARGET
# windows) gives the launcher a version block, which Windows shows on the file's
# Details page: the numbers, and PRODUCT (default TITLE, else the installation
# folder's name), DESCRIPTION (default the product), COMPANY and COPYRIGHT
# (default empty); see `kelvanto-pack build --help`. REMOVE_STALE makes the launcher keep a record of
# the files it installs, so that a start of a newer payload removes those it no
# longer carries (--remove-stale); QUICK_CHECK makes it record each file's size,
# times and identity, and not read again a file whose facts are unchanged
# (--quick-check). DEPENDS names what produces APP_DIR's contents at build time. A ready PAYLOAD
# is checked by `kelvanto-pack build` as `verify` checks it (a damaged one, or one whose paths
# could lead out of the installation directory, fails the build); NO_VERIFY puts
# it in as it is, for test suites that need damaged payloads. The calling
# project compiles nothing for it. TARGET defaults to windows; in a build that
# holds this project (add_subdirectory), to the platform built for, whose stub
# that build makes. From the release package (find_package(kelvanto CONFIG)) the
# packer and the stubs beside it are used.

set(KELVANTO_PACK_EXECUTABLE "" CACHE FILEPATH
    "kelvanto-pack for the build machine (needed when cross building; else the built one is used)")
set(KELVANTO_STUB_WINDOWS "" CACHE FILEPATH "Windows launcher stub (else the built one, or the one beside the packer)")
set(KELVANTO_STUB_LINUX "" CACHE FILEPATH "Linux launcher stub (else the built one, or the one beside the packer)")

# Sets `pack` and `pack_dep` in the caller: the packer to run and the target making it.
macro(_kelvanto_find_pack target)
  if(KELVANTO_PACK_EXECUTABLE)
    set(pack "${KELVANTO_PACK_EXECUTABLE}")
    set(pack_dep "")
  elseif(TARGET kelvanto-pack AND NOT CMAKE_CROSSCOMPILING)
    set(pack "$<TARGET_FILE:kelvanto-pack>")
    set(pack_dep kelvanto-pack)
  else()
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): set KELVANTO_PACK_EXECUTABLE to a kelvanto-pack for this machine")
  endif()
endmacro()

# Sets `stub_args` and `stub_dep` in the caller: the stub for TARGET_OS (windows
# or linux), or none, so that the packer takes the one beside it.
macro(_kelvanto_find_stub target_os)
  set(stub_args "")
  set(stub_dep "")
  if(WIN32)
    set(built_os windows)
  else()
    set(built_os linux)
  endif()
  string(TOUPPER "${target_os}" os_upper)
  if(KELVANTO_STUB_${os_upper})
    set(stub_args --stub "${KELVANTO_STUB_${os_upper}}")
  elseif(TARGET kelvanto-stub AND "${target_os}" STREQUAL built_os)
    set(stub_args --stub "$<TARGET_FILE:kelvanto-stub>")
    set(stub_dep kelvanto-stub)
  endif()
endmacro()

function(kelvanto_add_launcher target)
  cmake_parse_arguments(K "NO_VERIFY;PROGRESS_WINDOW;REMOVE_STALE;QUICK_CHECK" "APP_DIR;EXE;PAYLOAD;TARGET;OUTPUT_NAME;ICON;INSTALL_DIR_NAME;TITLE;FILE_VERSION;PRODUCT;COMPANY;DESCRIPTION;COPYRIGHT"
                        "DEPENDS" ${ARGN})
  if(K_APP_DIR AND K_PAYLOAD)
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): give APP_DIR or PAYLOAD, not both")
  endif()
  if(NOT K_TARGET)
    # Windows, unless this project's own build makes the stub for Linux.
    set(K_TARGET windows)
    if(TARGET kelvanto-stub AND NOT WIN32)
      set(K_TARGET linux)
    endif()
  endif()
  if(NOT K_TARGET MATCHES "^(windows|linux)$")
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): TARGET is windows or linux, not ${K_TARGET}")
  endif()
  _kelvanto_find_pack(${target})
  _kelvanto_find_stub(${K_TARGET})
  set(deps ${pack_dep} ${stub_dep} ${K_DEPENDS})
  set(icon_args "")
  if(K_ICON)
    if(NOT K_TARGET STREQUAL "windows")
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): ICON is for TARGET windows only")
    endif()
    get_filename_component(icon "${K_ICON}" ABSOLUTE)
    set(icon_args --icon "${icon}")
    list(APPEND deps "${icon}")
  endif()
  if(K_APP_DIR)
    if(NOT K_EXE)
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): APP_DIR needs EXE")
    endif()
    get_filename_component(app_dir "${K_APP_DIR}" ABSOLUTE)
    # Found now rather than by the packer at build time: EXE must name a file
    # below APP_DIR (relative to it, or a full path inside it).
    string(REPLACE "\\" "/" exe "${K_EXE}")
    get_filename_component(exe_path "${exe}" ABSOLUTE BASE_DIR "${app_dir}")
    file(RELATIVE_PATH exe "${app_dir}" "${exe_path}")
    if(exe STREQUAL "" OR exe MATCHES "^\\.\\./|^\\.\\.$" OR IS_ABSOLUTE "${exe}")
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): EXE ${K_EXE} is not inside APP_DIR ${app_dir}")
    endif()
    file(GLOB_RECURSE app_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${app_dir}/*")
    # The payload stays beside the launcher, for the tests and for a look inside.
    set(payload "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
    # Names Windows holds as one file stop a Windows launcher's pack; for Linux they warn.
    set(pack_step COMMAND "${pack}" pack "${app_dir}" --exe "${exe}" -o "${payload}" --quiet --target ${K_TARGET})
    set(input --payload "${payload}")
    list(APPEND deps ${app_files})
  elseif(K_PAYLOAD)
    get_filename_component(payload "${K_PAYLOAD}" ABSOLUTE)
    set(input --payload "${payload}")
    # build checks a ready payload as verify does, unless told to take it as it is.
    set(pack_step "")
    if(K_NO_VERIFY)
      list(APPEND input --unchecked)
    endif()
    list(APPEND deps "${payload}")
  else()
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): APP_DIR or PAYLOAD is needed")
  endif()
  set(name_args "")
  if(K_INSTALL_DIR_NAME)
    set(name_args --name "${K_INSTALL_DIR_NAME}")
  endif()
  set(window_args "")
  if(K_PROGRESS_WINDOW)
    set(window_args --progress-window)
    if(DEFINED K_TITLE)
      list(APPEND window_args --title "${K_TITLE}")
    endif()
  elseif(DEFINED K_TITLE)
    message(FATAL_ERROR "kelvanto_add_launcher(${target}): TITLE is for PROGRESS_WINDOW only")
  endif()
  set(stale_args "")
  if(K_REMOVE_STALE)
    set(stale_args --remove-stale)
  endif()
  if(K_QUICK_CHECK)
    list(APPEND stale_args --quick-check)
  endif()
  set(version_args "")
  if(DEFINED K_FILE_VERSION)
    if(NOT K_TARGET STREQUAL "windows")
      message(FATAL_ERROR "kelvanto_add_launcher(${target}): FILE_VERSION is for TARGET windows only")
    endif()
    set(version_args --file-version "${K_FILE_VERSION}")
  endif()
  foreach(keyword IN ITEMS PRODUCT COMPANY DESCRIPTION COPYRIGHT)
    if(DEFINED K_${keyword})
      if(NOT DEFINED K_FILE_VERSION)
        message(FATAL_ERROR "kelvanto_add_launcher(${target}): ${keyword} is for FILE_VERSION only")
      endif()
      string(TOLOWER "${keyword}" option)
      list(APPEND version_args --${option} "${K_${keyword}}")
    endif()
  endforeach()
  set(output_name "${target}")
  if(K_OUTPUT_NAME)
    set(output_name "${K_OUTPUT_NAME}")
  endif()
  if(K_TARGET STREQUAL "windows")
    string(APPEND output_name ".exe")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${output_name}")
  # A file named like its target would be a rule of its own target's name: Make
  # drops that as a circular dependency and packs on every build, Ninja refuses
  # two rules for one name. Such a launcher is built under a folder of its own
  # and copied into place when it changed, by a rule whose stamp beside it says
  # so: an unchanged build then runs nothing, with either generator.
  set(built "${out}")
  if(output_name STREQUAL target)
    set(built "${CMAKE_CURRENT_BINARY_DIR}/${target}.kelvanto/${output_name}")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}.kelvanto")
  endif()
  add_custom_command(OUTPUT "${built}"
    ${pack_step}
    COMMAND "${pack}" build ${input} -o "${built}" --target ${K_TARGET} ${stub_args} ${icon_args} ${name_args} ${window_args} ${version_args} ${stale_args} --quiet
    DEPENDS ${deps}
    COMMENT "Building the launcher ${output_name}"
    VERBATIM)
  if(built STREQUAL out)
    add_custom_target(${target} ALL DEPENDS "${out}")
  else()
    set(copied "${CMAKE_CURRENT_BINARY_DIR}/${target}.kelvanto/copied.stamp")
    add_custom_command(OUTPUT "${copied}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${built}" "${out}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${copied}"
      DEPENDS "${built}"
      COMMENT "Copying the launcher ${output_name} into place"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${copied}")
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${out}")
  endif()
  # Targets named in DEPENDS are built first, so a rule they own runs only once.
  foreach(dep IN LISTS K_DEPENDS)
    if(TARGET "${dep}")
      add_dependencies(${target} "${dep}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES KELVANTO_LAUNCHER_FILE "${out}")
endfunction()
