# Installation of the whole system, by component.
#
# Programs, coder programs, coder libraries and read-only resources go into
# one program folder, <prefix>/lib/tethra: every program finds its
# companions beside its own program file, wherever the prefix is.  The
# window programs get a link in <prefix>/bin, a desktop entry and an icon.
#
# Components:
#   codecs  the front-ends, the coder programs and libraries, the library
#           host and the reference file "Sample.wav"
#   serial  Tethra232 and its language builds, with their desktop entries
#           and icon
#   usb     TethraUsb with its splash pictures, desktop entry and icon, the
#           USB driver and the kernel model it runs on, and the udev rule
#           that lets the user's group reach the recorder
# An edition installs its own component and "codecs" (TETHRA_EDITIONS);
# "cmake --install <build>" installs everything.
#
# Included by the top-level CMakeLists.txt after every subsystem, so all
# targets are known here.

set(TETHRA_PROGRAM_DIR lib/tethra)
set(TETHRA_ICON_DIR share/icons/hicolor/64x64/apps)
set(TETHRA_USB_VENDOR_ID 1209 CACHE STRING "USB vendor id of the recorder, four hex digits (udev rule)")
set(TETHRA_USB_PRODUCT_ID 7471 CACHE STRING "USB product id of the recorder, four hex digits (udev rule)")
set(TETHRA_USB_GROUP plugdev CACHE STRING
    "Group given the recorder's device file when the installer names none (TETHRA_USB_GROUP at install)")

# The editions of the installation medium: sub-folder and components.
set(TETHRA_EDITIONS RepUsb Rep232)
set(TETHRA_EDITION_RepUsb_COMPONENTS usb codecs)
set(TETHRA_EDITION_RepUsb_TITLE "USB edition")
set(TETHRA_EDITION_Rep232_COMPONENTS serial codecs)
set(TETHRA_EDITION_Rep232_TITLE "serial (RS232) edition")

# Installs programs and shared libraries into the program folder; a library
# or program they load is looked up beside them.
function(tethra_install_targets component)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "Install.cmake: no target ${target} to install")
    endif()
  endforeach()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY TETHRA_INSTALLED_TARGETS ${ARGN})
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT ${component}
    LIBRARY DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT ${component})
endfunction()

# A window program: the program, a link in bin/, a desktop entry written at
# install time (its Exec and Icon keys name the installed files, wherever
# the prefix is) and the icon.
#   tethra_install_window_program(TARGET t COMPONENT c ICON file NAME text COMMENT text)
function(tethra_install_window_program)
  cmake_parse_arguments(W "" "TARGET;COMPONENT;ICON;NAME;COMMENT" "" ${ARGN})
  tethra_install_targets(${W_COMPONENT} ${W_TARGET})
  get_filename_component(icon_name ${W_ICON} NAME)
  install(FILES ${W_ICON} DESTINATION ${TETHRA_ICON_DIR} COMPONENT ${W_COMPONENT})
  set(program "$<TARGET_FILE_NAME:${W_TARGET}>")
  install(CODE "
    set(TETHRA_ENTRY_PROGRAM \"${program}\")
    set(TETHRA_ENTRY_NAME \"${W_NAME}\")
    set(TETHRA_ENTRY_COMMENT \"${W_COMMENT}\")
    set(TETHRA_ENTRY_ICON \"${icon_name}\")
    set(TETHRA_PROGRAM_DIR \"${TETHRA_PROGRAM_DIR}\")
    set(TETHRA_ICON_DIR \"${TETHRA_ICON_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallWindowProgram.cmake\")"
    COMPONENT ${W_COMPONENT})
endfunction()

# ---- codecs
tethra_install_targets(codecs
  vlscu vlsdu vltrmp3u
  vl48e_prog vl48d_prog vllrce_prog vllrcd_prog vl32e_prog vl32d_prog vl128e_prog vl128d_prog decode resample_prog
  vl48e vl48d vl32e vl32d vl128e vl128d audec
  vlmrce1 vlmrce2 vlmrcd1 vlmrcd2 vlmrc1 vlmrc2
  tethra-codec-host)
if(TARGET tethra_sample_wav)
  set_property(GLOBAL APPEND PROPERTY TETHRA_INSTALLED_TARGETS tethra_sample_wav)
  install(FILES ${CMAKE_BINARY_DIR}/bin/Sample.wav DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT codecs)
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
install(CODE "
  set(TETHRA_USB_VENDOR_ID \"${TETHRA_USB_VENDOR_ID}\")
  set(TETHRA_USB_PRODUCT_ID \"${TETHRA_USB_PRODUCT_ID}\")
  set(TETHRA_USB_GROUP \"${TETHRA_USB_GROUP}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUdevRule.cmake\")"
  COMPONENT usb)
set(_usb_comment "Moves recordings and files between the PC and the voice recorder over USB")
tethra_install_window_program(TARGET TethraUsb COMPONENT usb ICON ${_art}/TethraUsb.png NAME "TethraUsb"
  COMMENT "${_usb_comment}")
# The splash pictures beside the program.
set_property(GLOBAL APPEND PROPERTY TETHRA_INSTALLED_TARGETS tethra_splash_pictures)
install(FILES ${CMAKE_BINARY_DIR}/bin/Logo.bmp ${CMAKE_BINARY_DIR}/bin/Study.bmp
  DESTINATION ${TETHRA_PROGRAM_DIR} COMPONENT usb)

# ---- The installation medium: <build>/dist with the launcher at its top
# and one sub-folder per edition holding its installer "setup", which
# installs that edition's components from this build.
if(TARGET Start)
  set(_dist ${CMAKE_BINARY_DIR}/dist)
  set(_stage_commands)
  foreach(edition ${TETHRA_EDITIONS})
    set(TETHRA_SETUP_TITLE "${TETHRA_EDITION_${edition}_TITLE}")
    string(JOIN " " TETHRA_SETUP_COMPONENTS ${TETHRA_EDITION_${edition}_COMPONENTS})
    configure_file(${PROJECT_SOURCE_DIR}/Start/setup.in ${CMAKE_BINARY_DIR}/Start/setup-${edition} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    list(APPEND _stage_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dist}/${edition}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Start/setup-${edition} ${_dist}/${edition}/setup)
  endforeach()
  add_custom_target(tethra_dist ALL
    ${_stage_commands}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Start> ${_dist}/Start
    DEPENDS Start ${PROJECT_SOURCE_DIR}/Start/setup.in
    COMMENT "Staging the installation medium in ${_dist}")
endif()
