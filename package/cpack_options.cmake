# Read by cpack when it makes the package (CPACK_PROJECT_CONFIG_FILE): the maintainer is the
# person packaging, as DEBFULLNAME and DEBEMAIL name them (DEBEMAIL alone may hold
# "Name <address>", as Debian's own tools take it); without them, the build's
# FLOPPYKIT_PACKAGE_MAINTAINER stands.
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
elseif("$ENV{DEBEMAIL}" MATCHES "^[^<>]+ <[^<>]+>$")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{DEBEMAIL}")
endif()
