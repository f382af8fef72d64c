# `cpack -G DEB` in a build folder makes quillop_<version>_<arch>.deb from the install rules.
set(CPACK_PACKAGE_NAME quillop)
set(CPACK_PACKAGE_VENDOR "The Quillop developers")
set(CPACK_PACKAGE_CONTACT "The Quillop developers <quillop@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Copies Taobao item listings into a Taobao Assistant import file")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillop collects Taobao item listings from item addresses, address lists or whole shops, reads each item \
through the open platform, downloads its pictures and writes an import file for the seller tool Taobao \
Assistant. It comes as a desktop window (quillop) and a command-line front end (quillop-cli).")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillop)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};quillop;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from what the programs link; the window also needs a CJK font for its Chinese texts and
# Qt's own translations for its standard dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")

include(CPack)
