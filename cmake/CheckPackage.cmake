# Run by the package test: makes the .deb from the build folder BINARY_DIR with CPACK and checks its name, what
# it holds and what it depends on. Also wants APP_ID and VERSION.
set(out ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G DEB --config ${BINARY_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${out}/quillop_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
    file(GLOB made ${out}/*.deb)
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
endif()
file(SIZE ${deb} size)

execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --contents failed")
endif()
set(expected ./usr/bin/quillop ./usr/bin/quillop-cli ./usr/share/applications/${APP_ID}.desktop
             ./usr/share/metainfo/${APP_ID}.metainfo.xml ./usr/share/${APP_ID}/hosts.ini
             ./usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg)
foreach(s 16 22 24 32 48 64 128 256)
    list(APPEND expected ./usr/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png)
endforeach()
foreach(path ${expected})
    string(FIND "${contents}" " ${path}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package lacks ${path}:\n${contents}")
    endif()
endforeach()
if(contents MATCHES "quillop-sandbox")
    message(FATAL_ERROR "the development sandbox is in the package:\n${contents}")
endif()

execute_process(COMMAND dpkg-deb --field ${deb} Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
# Package names of the linked libraries, each followed by its version or the end of the entry.
foreach(package libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libpcre2-8-0 "libxlsxwriter[0-9]+"
                fonts-wqy-microhei qt6-translations-l10n)
    if(NOT depends MATCHES "(^|, )${package}( \\(|,|$)")
        message(FATAL_ERROR "Depends lacks ${package}: ${depends}")
    endif()
endforeach()
message(STATUS "${deb}: ${size} bytes\nDepends: ${depends}")
