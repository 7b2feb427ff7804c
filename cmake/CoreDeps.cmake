# Libraries the core links. Kept apart so that subsystems can add theirs in one place.
pkg_check_modules(LIBNTFS3G IMPORTED_TARGET libntfs-3g)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
target_link_libraries(tessivar_core PUBLIC PkgConfig::OPENSSL PkgConfig::LIBCURL PkgConfig::GIO PkgConfig::BLKID)
if(LIBNTFS3G_FOUND)
  target_link_libraries(tessivar_core PUBLIC PkgConfig::LIBNTFS3G)
endif()
# Evidence containers: E01, VHD/VHDX, VMDK, QCOW2 (the libyal libraries, LGPL-3+).
pkg_check_modules(LIBEWF REQUIRED IMPORTED_TARGET libewf)
pkg_check_modules(LIBVHDI REQUIRED IMPORTED_TARGET libvhdi)
pkg_check_modules(LIBVMDK REQUIRED IMPORTED_TARGET libvmdk)
pkg_check_modules(LIBQCOW REQUIRED IMPORTED_TARGET libqcow)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# An E01's chunks are inflated by libdeflate (MIT): several times zlib's speed, the checksum included.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(tessivar_core PUBLIC PkgConfig::LIBEWF PkgConfig::LIBVHDI PkgConfig::LIBVMDK PkgConfig::LIBQCOW PkgConfig::ZLIB
                      PkgConfig::LIBDEFLATE)
# YARA rules a hunter brings (analysis/yara_rules.*).
pkg_check_modules(YARA REQUIRED IMPORTED_TARGET yara)
target_link_libraries(tessivar_core PUBLIC PkgConfig::YARA)
# Volume Shadow Copy stores (libvshadow, LGPL-3+), read through a libbfio handle of ours.
pkg_check_modules(LIBVSHADOW REQUIRED IMPORTED_TARGET libvshadow libbfio)
target_link_libraries(tessivar_core PUBLIC PkgConfig::LIBVSHADOW)
