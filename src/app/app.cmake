# The program's version, its D-Bus service file and its help.
#
# The service file lets the session bus start the automation server on demand. It is
# installed to <datadir>/dbus-1/services; a copy naming the build tree's program is
# written to <build>/share/dbus-1/services for the tests.
#
# The help goes where VEXA_HELP_DIR finds it from the program's folder: <prefix>/share/
# vexaexport/help when installed and <build>/share/vexaexport/help in the build tree (the
# program and the test and benchmark programs all sit one folder below <build>).

target_compile_definitions(vexaexport PRIVATE VEXA_VERSION="${PROJECT_VERSION}")

set(vexa_service_template ${CMAKE_CURRENT_LIST_DIR}/org.vexa.VexaExport.service.in)

# Written at install time, so that the installed file names the prefix installed to.
install(CODE "
  set(VEXA_SERVICE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vexaexport\")
  set(vexa_service_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.vexa.VexaExport.service\")
  message(STATUS \"Installing: \${vexa_service_file}\")
  configure_file(\"${vexa_service_template}\" \"\${vexa_service_file}\" @ONLY)
")

set(VEXA_SERVICE_EXEC "$<TARGET_FILE:vexaexport>")
configure_file(${vexa_service_template} ${CMAKE_CURRENT_BINARY_DIR}/service/buildtree.service.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/share/dbus-1/services/org.vexa.VexaExport.service
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/service/buildtree.service.in)
unset(VEXA_SERVICE_EXEC)

set(vexa_help_source ${CMAKE_CURRENT_LIST_DIR}/../resources/help)
file(GLOB vexa_help_files CONFIGURE_DEPENDS ${vexa_help_source}/*)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/help.stamp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${vexa_help_source} ${PROJECT_BINARY_DIR}/share/vexaexport/help
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/help.stamp
  DEPENDS ${vexa_help_files}
  COMMENT "Copying the help into the build tree")
add_custom_target(vexa_help ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/help.stamp)
add_dependencies(vexaexport vexa_help)
install(DIRECTORY ${vexa_help_source}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vexaexport/help)
