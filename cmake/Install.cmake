# Installation and the Debian package. Only the two programs and what makes them a desktop
# application are installed: the menu entry, its icon and the AppStream description. The static
# libraries, tests and benchmarks stay in the build tree.

include(GNUInstallDirs)

if(NOT TARGET nivelux)
    return() # without the window there is no application to install
endif()

set(NIVELUX_APP_ID org.nivelux.Nivelux)

install(TARGETS nivelux nivelux-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/${NIVELUX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${NIVELUX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Desktops look the icon up by the entry's Icon= name, so every rendering takes the
# application's id as its file name.
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/nivelux.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${NIVELUX_APP_ID}.svg)
foreach(size 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/nivelux-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${NIVELUX_APP_ID}.png)
endforeach()

# Debian keeps each package's licence as share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nivelux)
set(CPACK_PACKAGE_VENDOR "The Nivelux contributors")
set(CPACK_PACKAGE_CONTACT "The Nivelux contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Enhance photographs of the eye fundus")
# Debian shows the long description as written, so its lines are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Nivelux sharpens retina photographs with a frequency-domain inverse filter"
       "tuned by three stepped sliders, raises local contrast with CLAHE on the"
       "lightness, and compares the source, restored and CLAHE versions in one"
       "zoomable, pannable view. The nivelux-batch command applies the same"
       "enhancement to whole folders.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Nivelux contributors")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the runtime packages of the very Qt, OpenCV and FFTW libraries the
# programs were linked against, so the package follows the distribution it was built on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
