# Run by "cmake --install" for the components serial-desktop and
# usb-desktop (see Install.cmake): writes what names the prefix, as the
# medium's setup does from the same lines (TETHRA_ENTRIES, the edition
# file's "entry=" and "rule=" lines):
#   entry=PROGRAM|NAME|COMMENT|ICON  bin/PROGRAM -> ../lib/tethra/PROGRAM and
#                                     share/applications/PROGRAM.desktop
#   rule=VENDOR|PRODUCT|GROUP         lib/udev/rules.d/60-tethra-recorder.rules,
#                                     for $TETHRA_USB_GROUP when set, else GROUP
# Files go below $DESTDIR<prefix>; what they name is below <prefix>, where
# the package puts them.

set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${_prefix}")
  get_filename_component(_prefix "${_prefix}" ABSOLUTE)
endif()
string(REGEX REPLACE "(.)/+$" "\\1" _prefix "${_prefix}")
set(_root "$ENV{DESTDIR}${_prefix}")
if(_prefix STREQUAL "/")
  set(_prefix "")
  set(_root "$ENV{DESTDIR}")
endif()

# Writes text into the file relative below the root and lists it.
function(_tethra_write relative text)
  set(file "${_root}/${relative}")
  file(WRITE "${file}" "${text}")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${file}" PARENT_SCOPE)
endfunction()

# A desktop entry's string value: backslashes escaped.
function(_tethra_entry_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(_line IN LISTS TETHRA_ENTRIES)
  if(_line MATCHES "^entry=([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)$")
    set(_program "${CMAKE_MATCH_1}")
    set(_name "${CMAKE_MATCH_2}")
    set(_comment "${CMAKE_MATCH_3}")
    set(_icon "${CMAKE_MATCH_4}")
    # bin/PROGRAM: the program still finds its folder through its own
    # program file, which a link does not change.
    set(_link "${_root}/bin/${_program}")
    file(MAKE_DIRECTORY "${_root}/bin")
    file(REMOVE "${_link}")
    file(CREATE_LINK "../lib/tethra/${_program}" "${_link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")
    # Exec is the program as one quoted argument (quote, backquote, dollar
    # and backslash escaped inside the quotes, "%" doubled), escaped as a
    # string.
    set(_exec "${_prefix}/lib/tethra/${_program}")
    string(REPLACE "\\" "\\\\" _exec "${_exec}")
    string(REPLACE "\"" "\\\"" _exec "${_exec}")
    string(REPLACE "`" "\\`" _exec "${_exec}")
    string(REPLACE "$" "\\$" _exec "${_exec}")
    string(REPLACE "%" "%%" _exec "${_exec}")
    _tethra_entry_string(_exec "\"${_exec}\"")
    _tethra_entry_string(_name "${_name}")
    _tethra_entry_string(_comment "${_comment}")
    _tethra_entry_string(_icon "${_prefix}/share/icons/hicolor/64x64/apps/${_icon}")
    file(MAKE_DIRECTORY "${_root}/share/applications")
    _tethra_write("share/applications/${_program}.desktop" "[Desktop Entry]
Type=Application
Version=1.4
Name=${_name}
Comment=${_comment}
Exec=${_exec}
Icon=${_icon}
Terminal=false
Categories=AudioVideo;Audio;
")
  elseif(_line MATCHES "^rule=([0-9a-fA-F]+)\\|([0-9a-fA-F]+)\\|(.*)$")
    string(TOLOWER "${CMAKE_MATCH_1}" _vendor)
    string(TOLOWER "${CMAKE_MATCH_2}" _product)
    set(_group "$ENV{TETHRA_USB_GROUP}")
    if(_group STREQUAL "")
      set(_group "${CMAKE_MATCH_3}")
    endif()
    # The name goes into the rule as it is: letters, digits, "_", "." and
    # "-" only, not starting with "-".
    if(NOT _group MATCHES "^[A-Za-z0-9_.][A-Za-z0-9_.-]*$")
      message(FATAL_ERROR "not a usable group name for the recorder's udev rule: '${_group}'")
    endif()
    file(MAKE_DIRECTORY "${_root}/lib/udev/rules.d")
    _tethra_write("lib/udev/rules.d/60-tethra-recorder.rules"
"# The voice recorder on USB: its device file belongs to group ${_group}, which
# may read and write it, and to the user at the seat.
SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${_vendor}\", ATTR{idProduct}==\"${_product}\", MODE=\"0660\", GROUP=\"${_group}\", TAG+=\"uaccess\"
")
  elseif(NOT _line STREQUAL "")
    message(FATAL_ERROR "InstallDesktop: not an entry or rule line: '${_line}'")
  endif()
endforeach()
