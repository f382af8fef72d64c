# One place for the settings every target shares.
add_library(quillop_settings INTERFACE)
target_compile_features(quillop_settings INTERFACE cxx_std_20)
target_compile_options(quillop_settings INTERFACE -Wall -Wextra)

# The version and the id reach the programs through one written header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/quillop_version.h @ONLY)
target_include_directories(quillop_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

set(QUILLOP_SANITIZE "" CACHE STRING "Sanitizer build: empty, thread, or address (address plus undefined)")
if(QUILLOP_SANITIZE STREQUAL "thread")
    target_compile_options(quillop_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(quillop_settings INTERFACE -fsanitize=thread)
elseif(QUILLOP_SANITIZE STREQUAL "address")
    target_compile_options(quillop_settings INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                      -fno-omit-frame-pointer)
    target_link_options(quillop_settings INTERFACE -fsanitize=address,undefined)
endif()
# GCC 12 reports false "maybe uninitialized" warnings inside <regex> and <functional> once sanitizers rewrite
# the code.
if(NOT QUILLOP_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quillop_settings INTERFACE -Wno-maybe-uninitialized)
endif()
if(NOT QUILLOP_SANITIZE MATCHES "^(|thread|address)$")
    message(FATAL_ERROR "QUILLOP_SANITIZE must be empty, thread or address")
endif()
