# Installs the resource files and tells vexacore where the source tree keeps them, so a
# program run from the build tree seeds the export directory without an install.
#
#   <datadir>/vexaexport/lang/<language>/VexaExportResources.xml
#   <datadir>/vexaexport/defaults/<file>   (files the export directory starts with)

set(vexa_resource_source_dir ${CMAKE_CURRENT_LIST_DIR})

install(DIRECTORY ${vexa_resource_source_dir}/lang/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vexaexport/lang
        COMPONENT resources
        FILES_MATCHING PATTERN "VexaExportResources.xml")

# Whatever the defaults folder holds when installing; it may not exist yet.
install(DIRECTORY ${vexa_resource_source_dir}/defaults/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vexaexport/defaults
        COMPONENT resources
        OPTIONAL
        PATTERN ".*" EXCLUDE)

target_compile_definitions(vexacore PRIVATE
  VEXA_RESOURCE_SOURCE_DIR="${vexa_resource_source_dir}"
  VEXA_RESOURCE_BUILD_DIR="${PROJECT_BINARY_DIR}")
