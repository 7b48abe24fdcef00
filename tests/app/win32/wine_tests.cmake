# The Windows dialog and installer under Wine, given a Windows build tree
# whose Wine prefix is running (scripts/wine-prefix start BUILD/wine-prefix).
set(QUARNELL_WINDOWS_BUILD "" CACHE PATH "A Windows build tree whose quarnell-cli.exe is tested under Wine")
if(QUARNELL_WINDOWS_BUILD)
  add_test(NAME wine.dialog
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x-server bash ${CMAKE_CURRENT_LIST_DIR}/dialog_test.sh
                   ${QUARNELL_WINDOWS_BUILD})
  add_test(NAME wine.msi
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/windows_msi_test.sh ${PROJECT_SOURCE_DIR}
                   ${QUARNELL_WINDOWS_BUILD} ${PROJECT_VERSION})
  # Both start window programs, which share the prefix's one desktop: they
  # take turns.
  set_tests_properties(wine.dialog wine.msi PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 900
    RESOURCE_LOCK wine_desktop ENVIRONMENT "WINEPREFIX=${QUARNELL_WINDOWS_BUILD}/wine-prefix")
endif()
