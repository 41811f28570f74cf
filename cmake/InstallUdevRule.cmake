# Run at install time for the USB edition (see Install.cmake): writes the
# udev rule that gives the recorder's device file to a group, readable and
# writable by its members and by the user at the seat.  The group is
# $TETHRA_USB_GROUP when set (the installer passes the installing user's
# group), else TETHRA_USB_GROUP as configured.

set(_group "$ENV{TETHRA_USB_GROUP}")
if(_group STREQUAL "")
  set(_group "${TETHRA_USB_GROUP}")
endif()
# A group name goes into the rule as it is: letters, digits, "_", "." and
# "-" only, not starting with "-".
if(NOT _group MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
  message(FATAL_ERROR "not a usable group name for the recorder's udev rule: '${_group}'")
endif()
foreach(_id TETHRA_USB_VENDOR_ID TETHRA_USB_PRODUCT_ID)
  if(NOT ${_id} MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
    message(FATAL_ERROR "${_id} must be four hex digits, not '${${_id}}'")
  endif()
  string(TOLOWER "${${_id}}" ${_id})
endforeach()

set(_rule "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d/60-tethra-recorder.rules")
file(WRITE "${_rule}" "# The voice recorder on USB: its device file belongs to group ${_group}, which
# may read and write it, and to the user at the seat.
SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${TETHRA_USB_VENDOR_ID}\", ATTR{idProduct}==\"${TETHRA_USB_PRODUCT_ID}\", MODE=\"0660\", GROUP=\"${_group}\", TAG+=\"uaccess\"
")
message(STATUS "Installing: ${_rule}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_rule}")
