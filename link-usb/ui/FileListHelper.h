// What the two list views and the drive box share: the column sets, the
// desktop's file icons, the context menus, the insertion of a local file
// row and the in-place rename of a row's name.
#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QMenu;
class QTreeWidget;

namespace tethra::usb_link::ui {

// The column sets: the local view, the recorder view in an audio mode, the
// recorder view in the FILE mode.
enum ColumnSet : int { kLocalColumns = 0, kAudioColumns = 1, kFileColumns = 2 };

// Control id of the in-place edit.
inline constexpr int IDC_INPLACE_EDIT = 109;

// Item data role of a row: 1 for a folder, 0 for a file.
inline constexpr int kFolderFlagRole = Qt::UserRole;

// A local folder entry as the list shows it.
struct LocalRowTexts {
    QString folder;  // the folder the entry is in
    QString name;
    QString sizeText;
    QString typeText;
    QString dateText;
    bool isFolder = false;
};

// The end of an in-place rename: the row and the new name, or nullopt when
// the edit was cancelled.
using RenameDone = std::function<void(int row, const std::optional<QString>& name)>;

class CFileListHelper {
public:
    virtual ~CFileListHelper() = default;

    static void InsertColumns(QTreeWidget* list, int set);
    // One column of a set, for lists that take their titles from a model.
    struct ColumnSpec {
        QString title;
        int width = 0;
        Qt::Alignment align;
    };
    static ColumnSpec ColumnOf(int set, int column);
    // The small icons of a path as the desktop shows it, closed and open.
    QIcon GetPathIcons(const QString& path, QIcon* openIcon = nullptr) const;
    // Folders go first (position 0), files at the end.  kind 3: the entry's
    // own icon; any other kind: the plain file or folder icon.
    void AddFileRow(QTreeWidget* list, const LocalRowTexts& row, int kind) const;
    static int InsertComboItem(QComboBox* box, const QString& text, const QIcon& icon, const QIcon& openIcon);
    // The pop-up of the local list (0) or the recorder list (1); each action
    // carries its command id as data.
    static QMenu* ContextMenu(int popup, QWidget* owner);
    // Shows the pop-up at the mouse; the chosen command's id goes to command.
    void ShowContextMenu(int popup, QWidget* owner, std::function<void(int id)> command) const;
    // Places an edit over the first selected row's name; false when no row
    // is selected.
    bool StartRename(QTreeWidget* list, RenameDone done) const;

    bool dragging() const { return dragging_; }
    void setDragging(bool on) { dragging_ = on; }

private:
    bool dragging_ = false;
};

// The edit over a row's name.  Esc ends it without a name, Enter or the loss
// of the focus with the typed one; keys it uses itself (Enter, Delete, Esc,
// anything with Ctrl) never reach the frame's shortcuts while it is open.
// It frees itself after the edit has ended.
class CInPlaceEdit : public QLineEdit {
    Q_OBJECT
public:
    CInPlaceEdit(int row, int column, const QString& text, QTreeWidget* list, RenameDone done);
    bool cancelled() const { return cancelled_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Grow();
    void End();

    QPointer<QTreeWidget> list_;
    QString initial_;
    int row_;
    int column_;
    bool cancelled_ = false;
    bool ended_ = false;
    RenameDone done_;
};

}  // namespace tethra::usb_link::ui
