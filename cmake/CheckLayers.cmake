cmake_policy(SET CMP0057 NEW)
# Fails when a file includes across the layers the wrong way (see ARCHITECTURE.md):
# - no window header outside gui/ (the headless core, the CLI and the tests run without a display);
# - each layer below the scan includes nothing from the layers above it;
# - the scan engine includes nothing from analysis/ (the rating step sits above it);
# - evidence/ and ntfs/ call the operating system only through platform/.
set(above_platform evidence ntfs scan analysis results actions settings app cli gui)
set(above_evidence ntfs scan analysis results actions settings app cli gui)
set(above_ntfs scan analysis results actions settings app cli gui)
# System headers that mean a direct OS call. The libntfs-3g device adapter answers the library's
# open flags, stat and ioctl requests by their system names: that is the library's contract.
set(os_header_regex "#[ \t]*include[ \t]*<(fcntl|unistd|dirent|spawn|sys/[a-z_]+|linux/[a-z_]+)\\.h>")
set(os_header_allowed ntfs/ntfs3g.h ntfs/ntfs3g_device.cpp)

set(offenders)

function(check_no_includes dir banned why)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h)
  foreach(f ${files})
    foreach(b ${banned})
      file(STRINGS ${f} hits REGEX "#[ \t]*include[ \t]*\"${b}/")
      if(hits)
        list(APPEND offenders "${f} includes ${b}/ (${why})")
      endif()
    endforeach()
  endforeach()
  set(offenders ${offenders} PARENT_SCOPE)
endfunction()

# Window headers.
foreach(dir platform evidence ntfs scan analysis results actions settings app cli)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h)
  foreach(f ${files})
    if(f MATCHES "_ui\\.(cpp|h)$" OR f MATCHES "/gui/")
      continue()
    endif()
    file(STRINGS ${f} hits REGEX "#[ \t]*include[ \t]*[<\"]wx/")
    if(hits)
      list(APPEND offenders "${f} includes a window header")
    endif()
  endforeach()
endforeach()

check_no_includes(platform "${above_platform}" "platform/ is the bottom layer")
check_no_includes(evidence "${above_evidence}" "evidence/ knows nothing above a byte range")
check_no_includes(ntfs "${above_ntfs}" "ntfs/ knows nothing above the file system")
foreach(f ${ROOT}/scan/scan_engine.h ${ROOT}/scan/scan_engine.cpp)
  file(STRINGS ${f} hits REGEX "#[ \t]*include[ \t]*\"analysis/")
  if(hits)
    list(APPEND offenders "${f} includes analysis/ (the scan engine sits below the rating)")
  endif()
endforeach()

foreach(dir evidence ntfs)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h)
  foreach(f ${files})
    if(f IN_LIST os_header_allowed)
      continue()
    endif()
    file(STRINGS ${ROOT}/${f} hits REGEX "${os_header_regex}")
    if(hits)
      list(APPEND offenders "${f} calls the system directly (use an interface of platform/): ${hits}")
    endif()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
