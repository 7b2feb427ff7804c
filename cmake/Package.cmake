# `cpack -G DEB`: one package, tessivar, with its dependencies read from the binaries.
set(CPACK_PACKAGE_NAME tessivar)
set(CPACK_PACKAGE_VENDOR "Tessivar developers")
# libntfs-3g is GPL-2+ and the libyal container libraries LGPL-3+: together GPL-3.0-or-later.
set(CPACK_RPM_PACKAGE_LICENSE "GPL-3.0-or-later")
set(CPACK_PACKAGE_LICENSE "GPL-3.0-or-later")
set(CPACK_PACKAGE_CONTACT "Tessivar developers <dev@tessivar.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, rate and remove hidden NTFS alternate data streams")
set(programs "the command line, tessivar-cli")
if(TARGET tessivar)
  set(programs "the window program, tessivar,\nand the command line, tessivar-cli")
endif()
set(CPACK_PACKAGE_DESCRIPTION
  "Tessivar finds the hidden NTFS alternate data streams (named streams) on a
disk, tells what each one holds from its first bytes, rates how dangerous it
is, and lets you look at it, save it, hash it and look it up online, delete
it, or export a report. It reads volumes mounted with ntfs-3g, Samba-style
stream attributes on other file systems, and NTFS images or block devices
directly, also whole-disk images with MBR or GPT partition tables held as raw,
split raw, E01, VMDK, VHD or VHDX.
.
This package holds ${programs}.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tessivar.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian keeps a native package's changelog, compressed, beside its copyright file.
set(changelog_gz ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND ${GZIP_EXECUTABLE} -9nc ${TESSIVAR_DATA}/debian/changelog > ${changelog_gz}
  DEPENDS ${TESSIVAR_DATA}/debian/changelog VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${TESSIVAR_DOCDIR})

include(CPack)
