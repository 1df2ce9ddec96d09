# The Debian package (scripts/package): everything `cmake --install` lays out,
# under /usr, stripped. dpkg-shlibdeps reads the libraries every program and
# module links to and turns them into the package's dependencies (Qt 5,
# jsoncpp, libcurl, OpenSSL, SQLite, QtKeychain, libavformat).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME utoencrypt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR UTO)
set(CPACK_PACKAGE_CONTACT "UTOEncrypt maintainers <maintainers@utoencrypt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt, upload and register the videos of online courses")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for publishers of online video courses: it signs in to a course server, keeps the \
course catalogue there, encrypts each video into a protected file, uploads it to the account's \
storage and registers it for the player. Also holds utopublish, which does the same from the \
command line for scripts and schedules, utovault, which encrypts, decrypts and describes \
protected files, and utoserver, a course server with its own file storage.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${UTO_INSTALL_LIBDIR})
# Chinese text needs a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
