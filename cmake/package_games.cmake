# Run by cpack between the install into its staging folder and the packing (the package's
# CPACK_PRE_BUILD_SCRIPTS). Debian's policy puts the programs of a package in the games
# section in /usr/games: they move there from the bin/ that cmake --install uses. The
# client takes either folder for an install (src/base/paths.h).
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
if(NOT EXISTS "${usr}/bin/tolvane")
  message(FATAL_ERROR "package_games.cmake: no ${usr}/bin/tolvane to move")
endif()
file(MAKE_DIRECTORY "${usr}/games")
file(GLOB programs "${usr}/bin/*")
foreach(p ${programs})
  get_filename_component(name "${p}" NAME)
  file(RENAME "${p}" "${usr}/games/${name}")
endforeach()
file(GLOB left "${usr}/bin/*")
if(left)
  message(FATAL_ERROR "package_games.cmake: ${left} stayed behind")
endif()
file(REMOVE_RECURSE "${usr}/bin")
