# Run by cpack once the files are staged and before the package is made: adds
# what Debian expects of every package beyond the install itself.

if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "this build installs under ${CPACK_PACKAGING_INSTALL_PREFIX}; a Debian "
    "package installs under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr, as "
    "scripts/package.sh does")
endif()

# The changelog's newest entry must be the version being packed.
set(version "${CPACK_DEBIAN_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(READ "${CPACK_QUARNEL_PACKAGING_DIR}/changelog" changelog)
string(REGEX MATCH "^[^\n]*" newest "${changelog}")
string(REPLACE "." "\\." version_pattern "${version}")
if(NOT newest MATCHES "^quarnel \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${newest}\", "
    "not with an entry for ${version}: add one")
endif()

set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${stage}/bin")
  message(FATAL_ERROR "nothing staged under ${stage}")
endif()

function(gzip_for_debian file)
  # -n: no name or time stamp inside, so that the same input packs the same.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# As Debian strips programs: no symbols, and no compiler notes either.
file(GLOB programs "${stage}/${CPACK_QUARNEL_BIN_DIR}/*" "${stage}/${CPACK_QUARNEL_LIBEXEC_DIR}/quarnel/*")
foreach(program IN LISTS programs)
  execute_process(
    COMMAND "${CPACK_QUARNEL_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

file(GLOB_RECURSE man_pages "${stage}/${CPACK_QUARNEL_MAN_DIR}/*")
foreach(page IN LISTS man_pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_for_debian("${page}")
  endif()
endforeach()

set(doc "${stage}/${CPACK_QUARNEL_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_QUARNEL_PACKAGING_DIR}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_QUARNEL_PACKAGING_DIR}/changelog" "${doc}/changelog.Debian")
gzip_for_debian("${doc}/changelog.Debian")
# Staged copies keep the source's permissions; the package wants 0644.
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
