# Run by cpack once the package's files are staged: cpack makes the staging folders with the
# umask of whoever runs it, so they are set to 755 here, and the package is the same
# whatever that umask was.
file(GLOB_RECURSE _album_dl_folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_album_dl_path IN LISTS _album_dl_folders)
  if(IS_DIRECTORY "${_album_dl_path}" AND NOT IS_SYMLINK "${_album_dl_path}")
    file(CHMOD "${_album_dl_path}" DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
