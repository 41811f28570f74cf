// Command and control ids of the USB edition's frame, menu and tool bar.
#pragma once

namespace tethra::usb_link::ui {

// Every value is written out, so a new entry needs its own explicit value that no other entry
// uses.
enum CommandId : int {
    ID_CONNECT = 32770,
    ID_COMPRESS = 32771,
    ID_DECOMPRESS = 32772,
    ID_DELETE_LOCAL = 32773,
    ID_VIEW_BIG_ICON = 32775,
    ID_VIEW_SMALL_ICON = 32776,
    ID_VIEW_REPORT = 32777,
    ID_VIEW_DETAILS = 32778,
    ID_DRIVE_BOX = 32785,
    ID_FILTER_BOX = 32786,
    ID_REFRESH = 32788,
    ID_UP = 32789,
    ID_READ_MSG = 32797,
    ID_READ_FILE = 32798,
    ID_READ_STUDY = 32799,
    ID_UPLOAD = 32800,
    ID_DOWNLOAD = 32801,
    ID_DELETE_RECORDS = 32802,
    ID_SET_ALARM = 32803,
    ID_DELETE_ALARM = 32804,
    ID_ADJUST_TIME = 32805,
    ID_RENAME_LOCAL = 32806,
    ID_NEW_FOLDER = 32807,
    ID_FORMAT = 32808,
    ID_ENCODER = 32809,
    // These ids form a second, higher run of values, apart from the edition's own commands above.
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    // The one value below both runs.
    ID_TREE = 139,
};

}  // namespace tethra::usb_link::ui
