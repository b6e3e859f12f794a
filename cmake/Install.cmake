# Desktop integration: the menu entry (the delivery history), its AppStream metainfo, the
# icon in the hicolor theme and the manual pages.
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/org.vexa.VexaExport.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/metainfo/org.vexa.VexaExport.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icons/vexaexport.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/man/vexaexport.1 ${PROJECT_SOURCE_DIR}/data/man/vexa-appserver.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
