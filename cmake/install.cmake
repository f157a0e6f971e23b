# cmake --install and the Debian package (cpack, in the build directory).
#
# Layout below the prefix: bin/tolvane, bin/tolvane-practice-server and bin/tolvane-bot
# (games/ in the Debian package, as its policy wants; the server starts the bot program
# beside its own); share/tolvane/ with the data files and the default
# config.ini (tools/CMakeLists.txt installs the data files it makes); the desktop entry,
# the icon, the manual pages and share/doc/tolvane/. The client finds its data from its
# own place (src/base/paths.h), so any prefix works, and DESTDIR too.

# Directories made by the install are 0755 whatever the umask (the package's too).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A program under its installed name. install(PROGRAMS) knows no --strip, so the strip
# that install(TARGETS) would do (cmake --install --strip, the package) is done here.
function(tolvane_install_program target name)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name})
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"could not strip ${name}\")
  endif()
endif()")
endfunction()

tolvane_install_program(client tolvane)
tolvane_install_program(practice_server tolvane-practice-server)
tolvane_install_program(bot tolvane-bot)
install(FILES ${CMAKE_SOURCE_DIR}/data/config.ini DESTINATION ${TOLVANE_DATA_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# ---------------------------------------------------------------------------
# Documents: the manual pages and the changelog compressed as Debian wants them (gzip -9n:
# no name or time inside, so a rebuild gives the same bytes), the copyright file with the
# copyright files of the libraries built into the program.
# ---------------------------------------------------------------------------
set(TOLVANE_PACKAGE_MAINTAINER "Tolvane developers <tolvane@example.org>" CACHE STRING
  "The Debian package's maintainer (also the changelog's signer)")
set(DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${DOC_BUILD_DIR})
file(READ ${CMAKE_SOURCE_DIR}/data/doc/changelog changelog)
string(REPLACE "@MAINTAINER@" "${TOLVANE_PACKAGE_MAINTAINER}" changelog "${changelog}")
file(WRITE ${DOC_BUILD_DIR}/changelog "${changelog}")

find_program(GZIP_PROGRAM gzip REQUIRED)
set(DOC_OUTPUTS "")
foreach(page tolvane.6 tolvane-practice-server.6 tolvane-bot.6)
  add_custom_command(OUTPUT ${DOC_BUILD_DIR}/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/data/man/${page} > ${DOC_BUILD_DIR}/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/data/man/${page} VERBATIM)
  list(APPEND DOC_OUTPUTS ${DOC_BUILD_DIR}/${page}.gz)
  install(FILES ${DOC_BUILD_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endforeach()
add_custom_command(OUTPUT ${DOC_BUILD_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${DOC_BUILD_DIR}/changelog > ${DOC_BUILD_DIR}/changelog.gz
  DEPENDS ${DOC_BUILD_DIR}/changelog VERBATIM)
list(APPEND DOC_OUTPUTS ${DOC_BUILD_DIR}/changelog.gz)

set(copyright_text "")
file(READ ${CMAKE_SOURCE_DIR}/data/doc/copyright copyright_text)
foreach(package libimgui-dev libglm-dev nlohmann-json3-dev)
  find_file(copyright_${package} copyright PATHS /usr/share/doc/${package} NO_DEFAULT_PATH REQUIRED)
  file(READ ${copyright_${package}} text)
  string(APPEND copyright_text "\n==> ${package} <==\n\n${text}")
endforeach()
file(WRITE ${DOC_BUILD_DIR}/copyright "${copyright_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/data/doc/copyright ${CMAKE_SOURCE_DIR}/data/doc/changelog)
add_custom_target(docs ALL DEPENDS ${DOC_OUTPUTS})
install(FILES ${DOC_BUILD_DIR}/copyright ${DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tolvane)

# ---------------------------------------------------------------------------
# The Debian package: cpack in the build directory writes tolvane_<version>_<arch>.deb.
# Depends comes from dpkg-shlibdeps over the installed programs, so it names the Debian
# packages of the libraries this build linked.
# ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a team shooter in a destructible voxel world")
set(CPACK_PACKAGE_DESCRIPTION "Tolvane is a desktop client for a team first-person shooter played in a
destructible 512 x 512 x 64 voxel world: pick a server in the server browser
(or follow a zel:// link), receive the map, then walk, dig, build, shoot and
throw grenades with the other players in capture-the-intel or
territory-control games.

The package also holds a small local practice server with bots to play with
and against.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)  # news links open in the web browser through it
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_games.cmake)  # bin/ -> /usr/games
include(CPack)
