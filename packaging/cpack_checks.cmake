# Read by cpack before it writes each package. A Debian package whose
# dependencies were not computed would install on a system that cannot run it.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TIRK_SHLIBDEPS dpkg-shlibdeps)
  find_program(TIRK_FILE file)
  if(NOT TIRK_SHLIBDEPS OR NOT TIRK_FILE)
    message(FATAL_ERROR "the package's dependencies are computed by dpkg-shlibdeps and file "
                        "(Debian packages dpkg-dev and file); install them and run cpack again")
  endif()
endif()
