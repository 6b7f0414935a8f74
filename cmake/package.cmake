# Debian packages (make package): a build configured for /usr, cut into the
# install components. libzwcam1: the two shared libraries; libzwcam-dev:
# headers, link names, module objects, pkg-config and CMake files;
# zwcam-tools: the programs, the simulator library, the manual pages.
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
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "USB camera kit: command-line tools and the simulated camera\n The programs of the kit (with the live web viewer and the RTSP server where\n they were built), the simulated camera and their manual pages.")
# zwrtsp serves the cameras through the plugin's elements and GStreamer's
# encoders and payloaders
if(TARGET zwrtsp)
  list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS gstreamer)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly")
endif()
# the GStreamer plugin and the Python package, when their folders install them
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-zwcam)
set(CPACK_COMPONENT_GSTREAMER_DEPENDS runtime)
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION
  "USB camera kit: GStreamer plugin\n The camera source and the Bayer converter elements.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zwcam)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "USB camera kit: Python package\n Cameras, frames and image conversion from Python.")

include(CPack)
