# What `cmake --install` puts under the prefix: the two programs, the desktop entry, the icon, the AppStream
# metadata and the hosts template whose presence tells an installed program from one in its build tree.
include(GNUInstallDirs)

set(QUILLOP_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(QUILLOP_DESKTOP_FILE ${CMAKE_BINARY_DIR}/data/${QUILLOP_APP_ID}.desktop)
set(QUILLOP_METAINFO_FILE ${CMAKE_BINARY_DIR}/data/${QUILLOP_APP_ID}.metainfo.xml)
configure_file(${QUILLOP_DATA_DIR}/quillop.desktop.in ${QUILLOP_DESKTOP_FILE} @ONLY)
configure_file(${QUILLOP_DATA_DIR}/quillop.metainfo.xml.in ${QUILLOP_METAINFO_FILE} @ONLY)

# The sandbox is a development tool and stays in the build tree.
foreach(program quillop quillop-cli)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quillop)
    endif()
endforeach()

install(FILES ${QUILLOP_DATA_DIR}/hosts.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/${QUILLOP_APP_ID} COMPONENT quillop)

if(TARGET quillop)
    install(FILES ${QUILLOP_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT quillop)
    install(FILES ${QUILLOP_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT quillop)
    # The PNG files are rendered from the SVG, which is the artwork's source:
    #   for s in 16 22 24 32 48 64 128 256; do rsvg-convert -w $s -h $s quillop.svg -o quillop-$s.png; done
    # The window reads the same files from its resources.
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${QUILLOP_DATA_DIR}/icons/quillop-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${QUILLOP_APP_ID}.png COMPONENT quillop)
    endforeach()
    install(FILES ${QUILLOP_DATA_DIR}/icons/quillop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${QUILLOP_APP_ID}.svg COMPONENT quillop)
endif()
