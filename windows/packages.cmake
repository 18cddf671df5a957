# The packages for Windows users, made from the Windows build by
#   cmake --build DIR --target packages
# into WINDOWS_PACKAGE_DIR (the folder above the build's own unless set):
# gillespie-VERSION-win64.zip, gillespie-VERSION-setup.exe and
# gillespie-VERSION-win64.msi, with the project's version.
# windows/packages.sh says what they hold.
set(WINDOWS_PACKAGE_DIR "${CMAKE_BINARY_DIR}/.." CACHE PATH
  "Where the Windows packages are written")
set(WINDOWS_ICON "${CMAKE_SOURCE_DIR}/windows/gillespie.ico" CACHE FILEPATH
  "The icon of the installer and its uninstaller")
add_custom_target(packages
  COMMAND ${CMAKE_SOURCE_DIR}/windows/packages.sh $<TARGET_FILE:gillespie> ${PROJECT_VERSION}
    ${WINDOWS_ICON} ${WINDOWS_PACKAGE_DIR}
  DEPENDS gillespie
  VERBATIM)
