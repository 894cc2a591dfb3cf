# `make windows`: album-dl-<version>-windows-x64.zip with the exe, its README, album-dl's
# licence and the licence notices of everything the exe links, all texts with CRLF line
# ends; beside it the zip's SHA-256 in the form `sha256sum -c` reads. tools/windows/pack-zip.sh
# packs it so that the same sources and release time (SOURCE_DATE_EPOCH, set before this
# file is included) give the same zip, bit for bit.
configure_file(doc/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)

# Writes CONTENT to PATH with CRLF line ends, and leaves PATH alone when it holds that
# already, so that the zip is not packed again for nothing. No @VAR@ is replaced: licence
# texts are full of @.
function(album_dl_write_crlf path content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${path}.new "${content}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

file(READ ${PROJECT_SOURCE_DIR}/LICENSE _album_dl_text)
album_dl_write_crlf(${PROJECT_BINARY_DIR}/LICENSE.txt "${_album_dl_text}")

# The notices come from the dependency prefix, where tools/windows/build-deps.sh cut them
# from the sources and Debian's copyright files, with an index: a line per component of
# its file, its name and version, and the Debian package it was built from.
set(_album_dl_notices ${ALBUM_DL_WINDOWS_DEPS}/share/notices)
if(NOT EXISTS ${_album_dl_notices}/index)
  message(FATAL_ERROR "No licence notices in ${_album_dl_notices}; the dependency prefix "
                      "predates them: run tools/windows/build-deps.sh, as tools/windows/build.sh does")
endif()
set(_album_dl_heading "Third-party notices for album-dl ${PROJECT_VERSION} for Windows (64-bit)")
string(LENGTH "${_album_dl_heading}" _album_dl_length)
string(REPEAT "=" ${_album_dl_length} _album_dl_rule)
set(_album_dl_text "${_album_dl_heading}
${_album_dl_rule}

album-dl itself is under the MIT license (LICENSE.txt). album-dl.exe is linked statically:
it also holds parts of the software below, each under the terms that follow its name.
Where those terms come from Debian's copyright files, each \"Files:\" paragraph names
source files, their copyright holders and their licence, whose text follows under
\"License:\"; only the paragraphs of the parts that are in album-dl.exe are given.
")
file(STRINGS ${_album_dl_notices}/index _album_dl_index)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_album_dl_notices}/index)
foreach(_album_dl_entry IN LISTS _album_dl_index)
  if(NOT _album_dl_entry MATCHES "^([^\t]+)\t([^\t]+)\t([^\t]+)$")
    message(FATAL_ERROR "${_album_dl_notices}/index: not a file, a name and a package: "
                        "'${_album_dl_entry}'")
  endif()
  set(_album_dl_file ${_album_dl_notices}/${CMAKE_MATCH_1})
  set(_album_dl_heading "${CMAKE_MATCH_2}")
  set(_album_dl_origin "${CMAKE_MATCH_3}")
  string(LENGTH "${_album_dl_heading}" _album_dl_length)
  string(REPEAT "-" ${_album_dl_length} _album_dl_rule)
  file(READ ${_album_dl_file} _album_dl_notice)
  string(STRIP "${_album_dl_notice}" _album_dl_notice)
  string(APPEND _album_dl_text "\n\n${_album_dl_heading}\n${_album_dl_rule}\n"
                               "From Debian's ${_album_dl_origin}.\n\n${_album_dl_notice}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_album_dl_file})
endforeach()
album_dl_write_crlf(${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${_album_dl_text}")

# Every entry of the zip carries the release time. string(TIMESTAMP) reads SOURCE_DATE_EPOCH.
# The file changes only with the time, and the zip depends on it, so a new time packs anew.
string(TIMESTAMP _album_dl_time "%s" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zip-time CONTENT "${_album_dl_time}\n")

set(ALBUM_DL_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/album-dl-${PROJECT_VERSION}-windows-x64.zip)
set(_album_dl_texts ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
    ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT ${ALBUM_DL_WINDOWS_ZIP} ${ALBUM_DL_WINDOWS_ZIP}.sha256
  COMMAND ${PROJECT_SOURCE_DIR}/tools/windows/pack-zip.sh ${ALBUM_DL_WINDOWS_ZIP}
          ${_album_dl_time} ${CMAKE_STRIP} $<TARGET_FILE:album-dl> ${_album_dl_texts}
  DEPENDS album-dl ${_album_dl_texts} ${PROJECT_BINARY_DIR}/zip-time
          ${PROJECT_SOURCE_DIR}/tools/windows/pack-zip.sh
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing ${ALBUM_DL_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${ALBUM_DL_WINDOWS_ZIP})

unset(_album_dl_text)
unset(_album_dl_notices)
unset(_album_dl_index)
unset(_album_dl_entry)
unset(_album_dl_file)
unset(_album_dl_heading)
unset(_album_dl_origin)
unset(_album_dl_length)
unset(_album_dl_rule)
unset(_album_dl_notice)
unset(_album_dl_time)
unset(_album_dl_texts)
