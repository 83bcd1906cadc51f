# What an installation holds besides the program and its modules, and the Debian package that
# CPack makes of it (scripts/package builds it with Debian's build flags and checks it).

# quillet(1), written once in scdoc's markup and turned into roff here; installed compressed, as
# Debian wants manual pages.
if(QUILLET_MAN_PAGE)
  find_program(SCDOC scdoc REQUIRED)
  set(QUILLET_MODULE_FULL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/quillet)
  set(QUILLET_MAN_SOURCE ${PROJECT_BINARY_DIR}/quillet.1.scd)
  configure_file(${PROJECT_SOURCE_DIR}/doc/quillet.1.scd ${QUILLET_MAN_SOURCE} @ONLY)
  set(QUILLET_MAN_PAGE_FILE ${PROJECT_BINARY_DIR}/quillet.1)
  add_custom_command(
    OUTPUT ${QUILLET_MAN_PAGE_FILE} ${QUILLET_MAN_PAGE_FILE}.gz
    COMMAND sh -c "'${SCDOC}' < '${QUILLET_MAN_SOURCE}' > '${QUILLET_MAN_PAGE_FILE}'"
    COMMAND sh -c "gzip -9n < '${QUILLET_MAN_PAGE_FILE}' > '${QUILLET_MAN_PAGE_FILE}.gz'"
    DEPENDS ${QUILLET_MAN_SOURCE}
    COMMENT "Writing the man page quillet.1"
    VERBATIM)
  add_custom_target(quillet_man_page ALL DEPENDS ${QUILLET_MAN_PAGE_FILE}
                                                 ${QUILLET_MAN_PAGE_FILE}.gz)
  install(FILES ${QUILLET_MAN_PAGE_FILE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The documentation folder: the README, the copyright file and a changelog, which a Debian
# package must carry (compressed, without a time stamp in the gzip header).
string(TIMESTAMP QUILLET_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(QUILLET_MAINTAINER "quillet maintainers <maintainers@quillet.example.org>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND sh -c "gzip -9n < '${PROJECT_BINARY_DIR}/changelog' > '${PROJECT_BINARY_DIR}/changelog.gz'"
  DEPENDS ${PROJECT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(quillet_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
              ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its dependencies come from dpkg-shlibdeps, which reads them off the program
# and the modules. Files go where the configured prefix says (scripts/package uses /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLET_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, in lines of Debian's width (CPack does not wrap them).
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "quillet sends one e-mail message per run. The message and the server are"
  "described by options on the command line and/or in an options file, which"
  "may be kept scrambled. After the send it prints a run report, appends a"
  "record to a monthly log file in the working directory, and exits. It is"
  "meant for scripts and scheduled jobs: it reads nothing from the console."
  "."
  "It speaks SMTP with STARTTLS or implicit TLS (certificates always checked),"
  "logs in with CRAM-MD5, PLAIN or LOGIN, or with an OAuth 2.0 token"
  "(XOAUTH2, OAUTHBEARER) kept alive unattended after one sign-in, and sends a"
  "text or HTML body with one attachment.")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
