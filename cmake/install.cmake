# Installation (cmake --install, make install PREFIX=... DESTDIR=...) and the
# Debian packages (make package). Components: runtime (the shared libraries),
# dev (headers, link names, module objects, pkg-config and CMake files),
# tools (the programs, the simulator's preload library, manual pages, the
# udev rule).
include(CMakePackageConfigHelpers)

set(ZW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zwcam)
set(ZW_PRIVATE_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/zwcam)

install(TARGETS zwcam zwpix EXPORT zwcamTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(EXPORT zwcamTargets NAMESPACE zwcam:: DESTINATION ${ZW_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/zwcamConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/zwcamConfig.cmake INSTALL_DESTINATION ${ZW_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/zwcamConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/zwcamConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/zwcamConfigVersion.cmake DESTINATION ${ZW_CMAKE_DIR} COMPONENT dev)

# the module objects, each delivered on its own (copied to build/lib when the
# libraries are built)
foreach(obj zw-ioctl normal_int raw2rgb TJpegBufToRGB)
  install(FILES ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${obj}.o
    DESTINATION ${ZW_PRIVATE_LIB_DIR} COMPONENT dev)
endforeach()

# pkg-config files, written at install time with the prefix installed to
set(zwcam_pc_NAME zwcam)
set(zwcam_pc_DESCRIPTION "USB camera API, V4L1 capture driver and capture core")
set(zwcam_pc_LIBS_PRIVATE "-pthread")
set(zwpix_pc_NAME zwpix)
set(zwpix_pc_DESCRIPTION "Bayer demosaic, conversion front end and JPEG decoding for USB cameras")
set(zwpix_pc_LIBS_PRIVATE "-ljpeg -lm")
set(pc_vars "")
foreach(pc zwcam_pc zwpix_pc)
  foreach(field NAME DESCRIPTION LIBS_PRIVATE)
    string(APPEND pc_vars "set(${pc}_${field} \"${${pc}_${field}}\")\n")
  endforeach()
endforeach()
install(CODE "${pc_vars}
set(ZW_PC_FILES zwcam_pc zwpix_pc)
set(ZW_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/pkgconfig.pc.in\")
set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/write-pc.cmake\")" COMPONENT dev)

# Programs find the kit's libraries relative to themselves, so an install
# into any prefix runs without LD_LIBRARY_PATH; under /usr the system's
# search path does it.
file(RELATIVE_PATH ZW_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(prog rawsnap zwcamsim zwctl zwconvert zwview zwrtsp)
  if(TARGET ${prog})
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set_target_properties(${prog} PROPERTIES INSTALL_RPATH "$ORIGIN/${ZW_BIN_TO_LIB}")
    endif()
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
install(TARGETS zwcamsim_preload LIBRARY DESTINATION ${ZW_PRIVATE_LIB_DIR} COMPONENT tools)

file(GLOB ZW_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/*.1)
install(FILES ${ZW_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The udev rule that gives the cameras' nodes to the user at the seat, under
# the prefix's lib/udev/rules.d (not the multiarch library folder): udev reads
# /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d; from another prefix
# it has to be copied to /etc/udev/rules.d (README, Permissions).
install(FILES ${PROJECT_SOURCE_DIR}/udev/70-zwcam.rules DESTINATION lib/udev/rules.d COMPONENT tools)
