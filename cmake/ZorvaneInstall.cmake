# Installing a program the way a Linux desktop finds it: the executable in
# bin (both programs side by side, so the desktop program finds the viewer
# beside itself), its desktop entry in share/applications, its icons in the
# hicolor theme.
#
# zorvane_install_program(TARGET t ENTRY file.desktop.in ICONS size=png ...)
# The entry template names the executable as @BINDIR@/…; it is filled in at
# install time, so `cmake --install --prefix P` points the entry at P/bin.
# The filled-in entry is written straight into the installed tree: the
# build tree is left as the build made it, so it may be read-only, and
# installs to two prefixes (or a packager's DESTDIR staging) never share a
# file.
function(zorvane_install_program)
  cmake_parse_arguments(P "" "TARGET;ENTRY" "ICONS" ${ARGN})
  install(TARGETS ${P_TARGET} RUNTIME DESTINATION bin)
  get_filename_component(entry_name ${P_ENTRY} NAME)
  string(REGEX REPLACE "\\.in$" "" entry_name ${entry_name})
  install(CODE "
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${entry_name}\")
    file(READ \"${P_ENTRY}\" template)
    string(CONFIGURE \"\${template}\" filled @ONLY)
    message(STATUS \"Installing: \${entry}\")
    file(WRITE \"\${entry}\" \"\${filled}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
  ")
  foreach(icon IN LISTS P_ICONS)
    string(REGEX MATCH "^[^=]*" size ${icon})
    string(REGEX REPLACE "^[^=]*=" "" file ${icon})
    install(FILES ${file} DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME ${P_TARGET}.png)
  endforeach()
  # The desktop finds handlers of a scheme through the folder's MIME cache,
  # which only this tool rebuilds (merging every entry of the folder).
  install(CODE "
    find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND \${UPDATE_DESKTOP_DATABASE} -q
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications\")
    else()
      message(WARNING \"update-desktop-database is missing: links will not reach ${P_TARGET}\")
    endif()
  ")
endfunction()
