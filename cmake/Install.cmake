# What each edition installs, by component, and the installation medium.
#
# Programs, coder programs and coder libraries go into one program folder,
# <prefix>/lib/tethra: every program finds its companions beside its own
# program file, wherever the prefix is.  Read-only data (the splash
# pictures, "Sample.wav") goes into <prefix>/share/tethra, the icons into
# the icon theme.  The medium's installer "setup" copies these files into a
# prefix and writes what names the prefix: the links in bin/ to the window
# programs, their desktop entries, the udev rule.  "cmake --install" (with
# DESTDIR, as distributions package) writes those too, the same way, so
# both give the same tree (setup adds its manifest).
#
# Components:
#   codecs  the front-ends, the coder programs and libraries, the library
#           host and the reference file "Sample.wav"
#   serial  Tethra232 and its language builds, and their icon
#   usb     TethraUsb with its splash pictures and icon, the USB driver and
#           the kernel model it runs on
#   serial-desktop, usb-desktop  what names the prefix: the window
#           programs' links in bin/ and desktop entries, and for usb the
#           udev rule (lib/udev/rules.d)
# An edition installs its own component and "codecs" (TETHRA_EDITIONS);
# the medium holds these components' files, and its setup writes what the
# -desktop components hold.
#
# Included by the top-level CMakeLists.txt after every subsystem, so all
# targets are known here.

set(TETHRA_PROGRAM_DIR lib/tethra)
set(TETHRA_DATA_DIR share/tethra)
set(TETHRA_ICON_DIR share/icons/hicolor/64x64/apps)
set(TETHRA_USB_VENDOR_ID 1209 CACHE STRING "USB vendor id of the recorder, four hex digits (udev rule)")
set(TETHRA_USB_PRODUCT_ID 7471 CACHE STRING "USB product id of the recorder, four hex digits (udev rule)")
set(TETHRA_USB_GROUP plugdev CACHE STRING
    "Group given the recorder's device file when the installer names none (TETHRA_USB_GROUP at install)")
foreach(_id TETHRA_USB_VENDOR_ID TETHRA_USB_PRODUCT_ID)
  if(NOT ${_id} MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
    message(FATAL_ERROR "${_id} must be four hex digits, not '${${_id}}'")
  endif()
endforeach()
# Staging the medium lists no file it copies.
set(CMAKE_INSTALL_MESSAGE NEVER)

# The editions of the installation medium: sub-folder and components.
set(TETHRA_EDITIONS RepUsb Rep232)
set(TETHRA_EDITION_RepUsb_COMPONENTS usb codecs)
set(TETHRA_EDITION_Rep232_COMPONENTS serial codecs)

# Installs programs and shared libraries into the program folder; a library
# or program they load is looked up beside them.
function(tethra_install_targets component)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "Install.cmake: no target ${target} to install")
    endif()
  endforeach()
  # The same in the build, where they also lie side by side: a build path
  # of CMake's own would hold empty entries, kept as room for the installed
  # one, and an empty entry means the current folder.
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  set_property(GLOBAL APPEND PROPERTY TETHRA_INSTALLED_TARGETS ${ARGN})
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT ${component}
    LIBRARY DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT ${component})
endfunction()

# Read-only data files made by target, into the data folder.
function(tethra_install_data component target)
  set_property(GLOBAL APPEND PROPERTY TETHRA_INSTALLED_TARGETS ${target})
  install(FILES ${ARGN} DESTINATION ${TETHRA_DATA_DIR} COMPONENT ${component})
endfunction()

# A window program: the program and its icon; setup and "cmake --install"
# give it a link in bin/ and a desktop entry (one "entry=" line of the
# edition file: program, name, comment and icon file, separated by "|").
#   tethra_install_window_program(TARGET t COMPONENT c ICON file NAME text COMMENT text)
function(tethra_install_window_program)
  cmake_parse_arguments(W "" "TARGET;COMPONENT;ICON;NAME;COMMENT" "" ${ARGN})
  tethra_install_targets(${W_COMPONENT} ${W_TARGET})
  get_filename_component(icon_name ${W_ICON} NAME)
  install(FILES ${W_ICON} DESTINATION ${TETHRA_ICON_DIR} COMPONENT ${W_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TETHRA_ENTRIES_${W_COMPONENT}
    "entry=$<TARGET_FILE_NAME:${W_TARGET}>|${W_NAME}|${W_COMMENT}|${icon_name}")
endfunction()

# ---- codecs
tethra_install_targets(codecs
  vlscu vlsdu vltrmp3u
  vl48e_prog vl48d_prog vllrce_prog vllrcd_prog vl32e_prog vl32d_prog vl128e_prog vl128d_prog decode resample_prog
  vl48e vl48d vl32e vl32d vl128e vl128d audec
  vlmrce1 vlmrce2 vlmrcd1 vlmrcd2 vlmrc1 vlmrc2
  tethra-codec-host)
if(TARGET tethra_sample_wav)
  tethra_install_data(codecs tethra_sample_wav ${CMAKE_BINARY_DIR}/bin/Sample.wav)
endif()

# ---- serial
set(_art ${PROJECT_SOURCE_DIR}/Start/art)
set(_serial_comment "Moves recordings and files between the PC and the voice recorder over a serial line")
tethra_install_window_program(TARGET Tethra232 COMPONENT serial ICON ${_art}/Tethra232.png
  NAME "Tethra232" COMMENT "${_serial_comment}")
tethra_install_window_program(TARGET Tethra232_zh_CN COMPONENT serial ICON ${_art}/Tethra232.png
  NAME "Tethra232 (简体中文)" COMMENT "${_serial_comment}")
tethra_install_window_program(TARGET Tethra232_zh_TW COMPONENT serial ICON ${_art}/Tethra232.png
  NAME "Tethra232 (繁體中文)" COMMENT "${_serial_comment}")

# ---- usb
tethra_install_targets(usb TQUSB tethra_kernel)
set_property(GLOBAL APPEND PROPERTY TETHRA_ENTRIES_usb
  "rule=${TETHRA_USB_VENDOR_ID}|${TETHRA_USB_PRODUCT_ID}|${TETHRA_USB_GROUP}")
set(_usb_comment "Moves recordings and files between the PC and the voice recorder over USB")
tethra_install_window_program(TARGET TethraUsb COMPONENT usb ICON ${_art}/TethraUsb.png NAME "TethraUsb"
  COMMENT "${_usb_comment}")
tethra_install_data(usb tethra_splash_pictures ${CMAKE_BINARY_DIR}/bin/Logo.bmp ${CMAKE_BINARY_DIR}/bin/Study.bmp)

# ---- What names the prefix, for "cmake --install": from the same lines
# as the edition files that setup reads.
foreach(component serial usb)
  get_property(_entries GLOBAL PROPERTY TETHRA_ENTRIES_${component})
  install(CODE "set(TETHRA_ENTRIES [==[${_entries}]==])
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktop.cmake\")"
    COMPONENT ${component}-desktop)
endforeach()

# ---- The installation medium: <build>/dist with the launcher at its top
# and one sub-folder per edition holding its installer "setup", the
# edition file that says what setup writes besides the files, and under
# files/ the files it copies, as they lie below the prefix.  The medium
# needs neither the build nor the sources.
if(TARGET Start)
  set(_dist ${CMAKE_BINARY_DIR}/dist)
  set(_stage_commands)
  foreach(edition ${TETHRA_EDITIONS})
    set(_lines "edition=${edition}")
    foreach(component ${TETHRA_EDITION_${edition}_COMPONENTS})
      get_property(_entries GLOBAL PROPERTY TETHRA_ENTRIES_${component})
      list(APPEND _lines ${_entries})
      list(APPEND _stage_commands
        COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${_dist}/${edition}/files
                --component ${component})
    endforeach()
    list(JOIN _lines "\n" _content)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/Start/edition-${edition} CONTENT "${_content}\n")
    list(APPEND _stage_commands
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/Start/setup ${_dist}/${edition}/setup
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Start/edition-${edition} ${_dist}/${edition}/edition)
  endforeach()
  get_property(_installed GLOBAL PROPERTY TETHRA_INSTALLED_TARGETS)
  add_custom_target(tethra_dist ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dist}
    ${_stage_commands}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Start> ${_dist}/Start
    DEPENDS Start ${_installed} ${PROJECT_SOURCE_DIR}/Start/setup
    COMMENT "Staging the installation medium in ${_dist}")
endif()
