# Fails unless every "album-dl X.Y.Z", "album-dl_X.Y.Z" and "album-dl-X.Y.Z" in README and
# MANUAL names VERSION, and the newest entry of NEWS, its first heading, is VERSION's.
foreach(file "${README}" "${MANUAL}")
  file(READ "${file}" text)
  string(REGEX MATCHALL "album-dl[ _-][0-9]+\\.[0-9]+\\.[0-9]+" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${file} names no version of album-dl")
  endif()
  foreach(mention IN LISTS found)
    string(SUBSTRING "${mention}" 9 -1 version)
    if(NOT version STREQUAL VERSION)
      message(FATAL_ERROR "${file} says ${mention}; the build is ${VERSION}")
    endif()
  endforeach()
endforeach()

file(STRINGS "${NEWS}" headings REGEX "^album-dl [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9-]+\\)$")
list(GET headings 0 newest)
if(NOT newest MATCHES "^album-dl ${VERSION} ")
  message(FATAL_ERROR "the newest entry of ${NEWS} is '${newest}'; the build is ${VERSION}")
endif()

# The files that carry the version into the manual page, the package and the exe take it
# from the build (@PROJECT_VERSION@ and its parts); none writes it out by hand.
string(REPLACE "." "\\." dotted "${VERSION}")
string(REPLACE "." "," commas "${VERSION}")
foreach(file IN LISTS TEMPLATES)
  file(READ "${file}" text)
  if(text MATCHES "(^|[^0-9.,])(${dotted}|${commas})([^0-9]|$)")
    message(FATAL_ERROR "${file} writes the version ${CMAKE_MATCH_2} by hand; "
                        "it should take it from PROJECT_VERSION")
  endif()
endforeach()
