# The Debian package as CPack builds it (`make package`); included from the top-level
# CMakeLists.txt before include(CPack). packaging/CMakeLists.txt installs its files.
set(CORVELLA_PACKAGE_MAINTAINER "Corvella maintainers <maintainers@users.noreply.c-seed-2a6412fd.example>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set(CPACK_PACKAGE_NAME corvella)
set(CPACK_PACKAGE_VENDOR "The Corvella developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console for running up to three AI models side by side")
# The long description: CPack puts the summary above it as the synopsis and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A small always-on-top toolbar window that unfolds into a console of three
channels. One task, typed or spoken, goes to any of them at once; each
channel is bound to a cloud provider (called with the user's own API key)
or to a model server on the same machine (Ollama, LM Studio, vLLM).

Around that flow sit spend caps with a stop-loss, cross-review by other
channels, a prompt sanitizer, an egress port policy, a per-channel Ed25519
identity, an audit log on disk, keys kept only in the Secret Service and
local speech-to-text. corvella-cli runs the same commands without a window.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVELLA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the programs' own library needs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The key vault needs a Secret Service; the interface is drawn for Liberation fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets, fonts-liberation")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only this project's component: the pinned sources under third_party/ carry install
# rules of their own (static libraries, headers) that have no place in the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};corvella;/")

