# What `cmake --install` lays out under the prefix (folders named in the
# top-level file): the program and the three tools, the private libraries and,
# in a folder of their own, the modules; the themes and the documents. The
# desktop entry and its icon come from Main/desktop.

set(programs UTOEncrypt utovault utoserver utopublish)
set(libraries VaultLib56 PhotoPane56)
set(modules NetWork UpLoad)
install(TARGETS ${programs} RUNTIME DESTINATION ${UTO_INSTALL_BINDIR})
install(TARGETS ${libraries} LIBRARY DESTINATION ${UTO_INSTALL_LIBDIR})
install(TARGETS ${modules} LIBRARY DESTINATION ${UTO_INSTALL_MODULEDIR})
# Everything the install needs built, and nothing else (scripts/package).
add_custom_target(installed_parts DEPENDS ${programs} ${libraries} ${modules} desktop_icons utoserver_pages)

# Installed programs find the private libraries from their own folder, wherever
# the prefix is; the build folder keeps "$ORIGIN" (everything in build/bin).
file(RELATIVE_PATH lib_from_bin /${UTO_INSTALL_BINDIR} /${UTO_INSTALL_LIBDIR})
set_target_properties(UTOEncrypt utovault utopublish PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")

install(FILES Main/themes/utoencrypt100.css Main/themes/utoencrypt200.css DESTINATION ${UTO_INSTALL_THEMEDIR})

# The documents keep their folders, so that the README's links still work.
install(FILES README.md DESTINATION ${UTO_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${UTO_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES modules/UpLoad/README.md DESTINATION ${UTO_INSTALL_DOCDIR}/modules/UpLoad)

# The course server's web pages (console and help), found by the server under
# share/utoencrypt/site beside its bin folder; the tutorial's pictures are the README's.
install(DIRECTORY server/site/ DESTINATION share/utoencrypt/site
  PATTERN "*.cpp" EXCLUDE PATTERN "*.h" EXCLUDE PATTERN "CMakeLists.txt" EXCLUDE PATTERN "README.md" EXCLUDE)
install(FILES docs/add-video.png docs/video-list.png DESTINATION share/utoencrypt/site/help)
