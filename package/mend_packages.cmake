# SPDX-License-Identifier: MIT
# Run by CPack after the packages are made, to mend what CMake 3.25's CPack gets
# wrong for Debian:
#   - the shared library's package carries postinst and postrm scripts that call
#     ldconfig, which Debian runs from the package's trigger instead;
#   - a -dbgsym package lists its files in md5sums by their staging path, has
#     its .debug files executable and no documentation folder; Debian links
#     /usr/share/doc/<package>-dbgsym to the folder of the package it serves.
# Each mended package is unpacked, changed and built again with dpkg-deb.
set(tree ${CPACK_TOPLEVEL_DIRECTORY}/mended)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  string(REGEX MATCH "^[^_]+" package_name ${name})
  if(package_name STREQUAL CPACK_KALTOR_LIB_PACKAGE)
    set(dbgsym OFF)
  elseif(package_name MATCHES "^(.+)-dbgsym$")
    set(dbgsym ON)
    set(served ${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(dbgsym)
    file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/lib/debug/*)
    list(SORT debug_files)
    set(md5sums "")
    foreach(file IN LISTS debug_files)
      file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${file} sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${served} ${tree}/usr/share/doc/${package_name} SYMBOLIC)
  else()
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE ${tree})
