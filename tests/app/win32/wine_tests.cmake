# The Windows dialog and installer under Wine, given a Windows build tree
# whose window programs' Wine prefix is running
# (scripts/wine-prefix start BUILD/wine-desktop-prefix).
set(QUARNELL_WINDOWS_BUILD "" CACHE PATH "A Windows build tree whose quarnell-cli.exe is tested under Wine")
if(QUARNELL_WINDOWS_BUILD)
  add_test(NAME wine.dialog
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x-server bash ${CMAKE_CURRENT_LIST_DIR}/dialog_test.sh
                   ${QUARNELL_WINDOWS_BUILD})
  add_test(NAME wine.msi
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/windows_msi_test.sh ${PROJECT_SOURCE_DIR}
                   ${QUARNELL_WINDOWS_BUILD} ${PROJECT_VERSION})
  # Both start window programs. Wine gives a prefix one desktop, started by
  # the first program that needs it, with that program's display: a console
  # program run meanwhile by another test (without a display) would leave
  # the dialog a desktop it cannot show a window on. So the window programs
  # have a prefix of their own, and take turns in it.
  set_tests_properties(wine.dialog wine.msi PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 900
    RESOURCE_LOCK wine_desktop ENVIRONMENT "WINEPREFIX=${QUARNELL_WINDOWS_BUILD}/wine-desktop-prefix")
endif()
