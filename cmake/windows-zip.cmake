# `make windows`: the exe and its README in album-dl-<version>-windows-x64.zip.
configure_file(doc/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
set(ALBUM_DL_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/album-dl-${PROJECT_VERSION}-windows-x64.zip)
add_custom_command(OUTPUT ${ALBUM_DL_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf zip && ${CMAKE_COMMAND} -E make_directory zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:album-dl> ${PROJECT_BINARY_DIR}/README.txt zip/
  COMMAND ${CMAKE_STRIP} zip/album-dl.exe
  COMMAND ${CMAKE_COMMAND} -E chdir zip
          ${CMAKE_COMMAND} -E tar cf ${ALBUM_DL_WINDOWS_ZIP} --format=zip album-dl.exe README.txt
  DEPENDS album-dl ${PROJECT_BINARY_DIR}/README.txt
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing ${ALBUM_DL_WINDOWS_ZIP}")
add_custom_target(windows_zip ALL DEPENDS ${ALBUM_DL_WINDOWS_ZIP})
