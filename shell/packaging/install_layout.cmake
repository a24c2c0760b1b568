# Run by `cmake --install`: lays the installed application out so that the
# self-updater can replace it as one unit. Expects PELNOR_VERSION, PELNOR_APP
# and the source files' paths (set by install(CODE) before it).
#
#   <prefix>/lib/pelnor/versions/<version>/pelnor     the executable
#   <prefix>/lib/pelnor/current -> versions/<version>  what starts
#   <prefix>/bin/pelnor -> ../lib/pelnor/current/pelnor
#   <prefix>/share/applications/com.pelnor.desktop.desktop
#   <prefix>/share/metainfo/com.pelnor.desktop.metainfo.xml
#   <prefix>/share/icons/hicolor/*/apps/com.pelnor.desktop.{png,svg}
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_lib "${_root}/lib/${PELNOR_APP}")

# "current" is replaced by one rename, as the updater does it.
file(CREATE_LINK "versions/${PELNOR_VERSION}" "${_lib}/.current-install" SYMBOLIC)
file(RENAME "${_lib}/.current-install" "${_lib}/current")
file(MAKE_DIRECTORY "${_root}/bin")
file(CREATE_LINK "../lib/${PELNOR_APP}/current/${PELNOR_APP}" "${_root}/bin/.${PELNOR_APP}-install" SYMBOLIC)
file(RENAME "${_root}/bin/.${PELNOR_APP}-install" "${_root}/bin/${PELNOR_APP}")
message(STATUS "Installing: ${_lib}/current -> versions/${PELNOR_VERSION}")

# The entry starts the launcher at the installed prefix (not DESTDIR's).
set(PELNOR_LAUNCHER "${CMAKE_INSTALL_PREFIX}/bin/${PELNOR_APP}")
configure_file("${PELNOR_DESKTOP_IN}" "${_root}/share/applications/com.pelnor.desktop.desktop" @ONLY)
configure_file("${PELNOR_METAINFO_IN}" "${_root}/share/metainfo/com.pelnor.desktop.metainfo.xml" @ONLY)
message(STATUS "Installing: ${_root}/share/applications/com.pelnor.desktop.desktop")
message(STATUS "Installing: ${_root}/share/metainfo/com.pelnor.desktop.metainfo.xml")
