# Debian packages (make package): a build configured for /usr, cut into the
# install components. libzwcam1: the two shared libraries; libzwcam-dev:
# headers, link names, module objects, pkg-config and CMake files;
# zwcam-tools: the programs, the simulator library, the manual pages, the
# udev rule for the cameras.
# The GStreamer plugin and the Python package have packages of their own;
# another component becomes a package zwcam-<component> unless named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zwcam)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zwcam kit maintainers <zwcam-kit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "User-space kit for USB industrial cameras")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# the programs need the kit's own libraries, which come from this build
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
if(ZW_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZW_DEB_ARCH})
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzwcam1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "USB camera kit: camera API and image library\n The camera API (libzwcam) and the image library (libzwpix).")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzwcam-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "USB camera kit: development files\n Headers, link names, module objects, pkg-config and CMake files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zwcam-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "USB camera kit: command-line tools and the simulated camera\n The programs of the kit (with the live web viewer and the RTSP server where\n they were built), the simulated camera and their manual pages, and the udev\n rule that lets the user at the seat open the cameras.")
# zwrtsp serves the cameras through the plugin's elements and GStreamer's
# encoders and payloaders
if(TARGET zwrtsp)
  list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS gstreamer)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly")
endif()
# the GStreamer plugin and the Python package, when their folders install them
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-zwcam)
# where Debian keeps its GStreamer plugin packages
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_GSTREAMER_DEPENDS runtime)
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION
  "USB camera kit: GStreamer plugin\n The camera source and the Bayer converter elements.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zwcam)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# pure Python: nothing for the shared-library scan to find
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "USB camera kit: Python package\n Cameras, frames and image conversion from Python.")

# Every package's documentation folder, /usr/share/doc/<package>: the
# copyright file (machine-readable format) and the changelog, compressed as
# Debian keeps it (gzip -9n: no name or time stamp, so the same bytes every
# build; changelog.gz, the name for a version without a Debian revision), and
# a package's own documents. Only components this build installs anything
# for, so that no package holds documents alone.
find_program(ZW_GZIP gzip REQUIRED)
set(zw_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
execute_process(COMMAND ${ZW_GZIP} -9nc ${zw_changelog}
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zw_changelog})
set(zw_doc_components runtime dev tools)
if(TARGET gstzwcam)
  list(APPEND zw_doc_components gstreamer)
endif()
if(TARGET zwcam_python)
  list(APPEND zw_doc_components python)
endif()
set(zw_tools_docs ${PROJECT_SOURCE_DIR}/sim/README.md RENAME zwcamsim.md)
set(zw_python_docs ${PROJECT_SOURCE_DIR}/python/README.md)
foreach(comp IN LISTS zw_doc_components)
  string(TOUPPER ${comp} COMP)
  set(zw_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${COMP}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${zw_doc_dir} COMPONENT ${comp})
  if(DEFINED zw_${comp}_docs)
    install(FILES ${zw_${comp}_docs} DESTINATION ${zw_doc_dir} COMPONENT ${comp})
  endif()
endforeach()

include(CPack)
