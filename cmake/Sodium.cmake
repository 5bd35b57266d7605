# SPDX-License-Identifier: Apache-2.0
# libsodium, linked statically into every target so that the binaries keep
# needing the C library alone. Three sources, in this order:
#   BURNKIT_SODIUM_PREFIX   an installation built for the target
#                           (scripts/sodium-build.sh: include/, lib/)
#   a cross build           Debian's multiarch package, /usr/lib/<triple>
#   the host                Debian's libsodium-dev
set(BURNKIT_SODIUM_PREFIX "" CACHE PATH "A libsodium installation built for the target (include/, lib/libsodium.a)")

if(BURNKIT_SODIUM_PREFIX)
  set(sodium_library ${BURNKIT_SODIUM_PREFIX}/lib/libsodium.a)
  set(sodium_include ${BURNKIT_SODIUM_PREFIX}/include)
elseif(CMAKE_CROSSCOMPILING)
  # A distribution's cross build (dpkg-buildpackage -a) uses no toolchain
  # file of ours; the compiler's multiarch directory names the target then.
  set(sodium_triple ${BURNKIT_CROSS_TRIPLE})
  if(NOT sodium_triple)
    set(sodium_triple ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(sodium_library /usr/lib/${sodium_triple}/libsodium.a)
  # The multiarch headers sit in the host's /usr/include, which must not be
  # searched as a whole by the cross compiler: a directory of links offers
  # libsodium's headers alone.
  set(sodium_include ${CMAKE_BINARY_DIR}/sodium-include)
  file(MAKE_DIRECTORY ${sodium_include})
  file(CREATE_LINK /usr/include/sodium.h ${sodium_include}/sodium.h SYMBOLIC)
  file(CREATE_LINK /usr/include/sodium ${sodium_include}/sodium SYMBOLIC)
else()
  find_library(sodium_library NAMES libsodium.a sodium REQUIRED)
  find_path(sodium_include sodium.h REQUIRED)
endif()
if(NOT EXISTS ${sodium_library})
  message(FATAL_ERROR "libsodium not found at ${sodium_library} (Debian: libsodium-dev, or scripts/sodium-build.sh)")
endif()

add_library(sodium STATIC IMPORTED GLOBAL)
set_target_properties(sodium PROPERTIES IMPORTED_LOCATION ${sodium_library}
                                        INTERFACE_INCLUDE_DIRECTORIES ${sodium_include})
