# Run at install time for one window program (see Install.cmake): links the
# program into <prefix>/bin and writes its desktop entry, whose Exec and Icon
# keys name the installed files.  Expects TETHRA_ENTRY_PROGRAM, _NAME,
# _COMMENT, _ICON, TETHRA_PROGRAM_DIR and TETHRA_ICON_DIR.

set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_root "$ENV{DESTDIR}${_prefix}")
set(_program "${_prefix}/${TETHRA_PROGRAM_DIR}/${TETHRA_ENTRY_PROGRAM}")

# bin/<program> -> ../lib/tethra/<program>: the program still finds its
# folder through its own program file, which a link does not change.
set(_link "${_root}/bin/${TETHRA_ENTRY_PROGRAM}")
file(MAKE_DIRECTORY "${_root}/bin")
file(REMOVE "${_link}")
file(CREATE_LINK "../${TETHRA_PROGRAM_DIR}/${TETHRA_ENTRY_PROGRAM}" "${_link}" SYMBOLIC)
message(STATUS "Installing: ${_link}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")

# Desktop entry values: Exec is one quoted argument (quote, backquote,
# dollar and backslash escaped inside the quotes, "%" doubled); every string
# value then has its backslashes escaped.
function(_tethra_entry_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(_exec "${_program}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
_tethra_entry_string(_exec "\"${_exec}\"")
_tethra_entry_string(_icon "${_prefix}/${TETHRA_ICON_DIR}/${TETHRA_ENTRY_ICON}")
_tethra_entry_string(_name "${TETHRA_ENTRY_NAME}")
_tethra_entry_string(_comment "${TETHRA_ENTRY_COMMENT}")

set(_entry "${_root}/share/applications/${TETHRA_ENTRY_PROGRAM}.desktop")
file(WRITE "${_entry}" "[Desktop Entry]
Type=Application
Version=1.4
Name=${_name}
Comment=${_comment}
Exec=${_exec}
Icon=${_icon}
Terminal=false
Categories=AudioVideo;Audio;
")
message(STATUS "Installing: ${_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
