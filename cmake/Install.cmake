# Installation and the Debian package. Only the two programs, the Python module, the Orthanc
# plugin (installed from src/orthanc), their manual
# pages and what makes them a desktop application are installed: the menu entry, its icon and the
# AppStream description, with the copyright and changelog Debian asks of every package. The static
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

# Debian keeps each package's licence as share/doc/<package>/copyright, in its machine-readable
# form that points at the system's copy of the GPL rather than repeating it.
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog, for the package: scripts/run.sh, which starts the window, leaves
# them out, and help2man with them.
if(NIVELUX_BUILD_DOCS)
    # They are installed compressed with gzip -9n: without a name and time stamp in the header,
    # the same text gives the same bytes build after build.
    find_program(NIVELUX_GZIP gzip REQUIRED)
    find_program(NIVELUX_HELP2MAN help2man REQUIRED)
    set(NIVELUX_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
    file(MAKE_DIRECTORY ${NIVELUX_DOC_DIR})

    function(nivelux_gzipped_copy source)
        cmake_path(GET source FILENAME name)
        add_custom_command(
            OUTPUT ${NIVELUX_DOC_DIR}/${name}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${NIVELUX_DOC_DIR}/${name}
            COMMAND ${NIVELUX_GZIP} -9nf ${NIVELUX_DOC_DIR}/${name}
            DEPENDS ${source}
            VERBATIM)
    endfunction()

    nivelux_gzipped_copy(${PROJECT_SOURCE_DIR}/data/nivelux.1)
    nivelux_gzipped_copy(${PROJECT_SOURCE_DIR}/data/changelog)

    # The batch program's page is made from its own --help, so the two cannot disagree; help2man
    # takes the page's date from SOURCE_DATE_EPOCH when a reproducible build sets it.
    set(NIVELUX_BATCH_H2M ${PROJECT_SOURCE_DIR}/data/nivelux-batch.h2m)
    add_custom_command(
        OUTPUT ${NIVELUX_DOC_DIR}/nivelux-batch.1.gz
        COMMAND ${NIVELUX_HELP2MAN} --no-info --section=1 --include=${NIVELUX_BATCH_H2M}
                --output=${NIVELUX_DOC_DIR}/nivelux-batch.1 $<TARGET_FILE:nivelux-batch>
        COMMAND ${NIVELUX_GZIP} -9nf ${NIVELUX_DOC_DIR}/nivelux-batch.1
        DEPENDS nivelux-batch ${NIVELUX_BATCH_H2M}
        VERBATIM)

    add_custom_target(nivelux-docs ALL
        DEPENDS ${NIVELUX_DOC_DIR}/nivelux.1.gz ${NIVELUX_DOC_DIR}/nivelux-batch.1.gz
                ${NIVELUX_DOC_DIR}/changelog.gz)
    install(FILES ${NIVELUX_DOC_DIR}/nivelux.1.gz ${NIVELUX_DOC_DIR}/nivelux-batch.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${NIVELUX_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nivelux)
set(CPACK_PACKAGE_VENDOR "The Nivelux contributors")
set(CPACK_PACKAGE_CONTACT "Nivelux maintainers <maintainers@nivelux.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Enhance photographs of the eye fundus")
# Debian shows the long description as written, so its lines are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Nivelux sharpens retina photographs with a frequency-domain inverse filter"
       "tuned by three stepped sliders, raises local contrast with CLAHE on the"
       "lightness, and compares the source, restored and CLAHE versions in one"
       "zoomable, pannable view. The nivelux-batch command applies the same"
       "enhancement to whole folders.")
if(TARGET nivelux_orthanc_plugin)
    string(APPEND CPACK_PACKAGE_DESCRIPTION
           "\nA plugin for the Orthanc DICOM archive enhances the photos it stores.")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the runtime packages of the very Qt, OpenCV and FFTW libraries the
# programs were linked against, so the package follows the distribution it was built on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for one interpreter version (its file name says which) and imports
# numpy when it loads; dpkg-shlibdeps sees neither, as the module does not link libpython.
if(TARGET nivelux_python)
    set(python ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
    math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "python3 (>= ${python}), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor}), python3-numpy")
endif()

# The Orthanc plugin is of use only with Debian's Orthanc, which loads it from its plugin folder.
if(TARGET nivelux_orthanc_plugin)
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "orthanc")
endif()

include(CPack)
