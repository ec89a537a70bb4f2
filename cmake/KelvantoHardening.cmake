# kelvanto_hardening: the compiler and linker options every kelvanto binary is
# built with, and every launcher a calling project links (kelvanto_launcher_lib carries
# them). A launcher is downloaded and sometimes started elevated, so a memory
# fault in it must be hard to turn into code execution.
add_library(kelvanto_hardening INTERFACE)
if(WIN32)
  # ASLR with a 64-bit range and NX, whatever the linker's default. No stack
  # protector: mingw's libssp seeds its guard with CryptAcquireContext before the
  # entry point, which loads rsaenh.dll and, through it, bcrypt.dll by the default
  # search order, the launcher's own folder first.
  target_link_options(kelvanto_hardening INTERFACE -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
else()
  target_compile_options(kelvanto_hardening INTERFACE -fstack-protector-strong -fcf-protection=full -fPIE)
  if(NOT KELVANTO_SANITIZED)
    # Checked copies need optimisation; the sanitizers check the same calls themselves.
    target_compile_options(kelvanto_hardening INTERFACE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  # PIE for ASLR; full RELRO, so the resolved imports are read-only before main.
  # A program linked as a static PIE (kelvanto_link_static) takes -static-pie
  # instead, which a later -pie would undo.
  target_link_options(kelvanto_hardening INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KELVANTO_STATIC_PIE>>>:-pie>" -Wl,-z,relro,-z,now)
endif()
