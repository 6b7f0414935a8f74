# Run at install time (cmake --install, make install, cpack), so the prefix
# written into the pkg-config files is the one installed to, whatever prefix
# the build was configured with.
set(ZW_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(pc IN LISTS ZW_PC_FILES)
  set(ZW_PC_NAME "${${pc}_NAME}")
  set(ZW_PC_DESCRIPTION "${${pc}_DESCRIPTION}")
  set(ZW_PC_LIBS_PRIVATE "${${pc}_LIBS_PRIVATE}")
  set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${ZW_PC_NAME}.pc")
  message(STATUS "Installing: ${out}")
  configure_file("${ZW_PC_TEMPLATE}" "${out}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${out}")
endforeach()
