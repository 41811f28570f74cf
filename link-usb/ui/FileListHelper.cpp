/*
 * Supplies the shared helpers for the list views and the drive box. It fills a list's four header
 * columns from a fixed table of three sets, inserts local file rows with folders first, and builds
 * the two context menus, whose actions carry command ids as data. It also places a CInPlaceEdit
 * over a row's name for renaming. The edit reports once, through its RenameDone callback, with the
 * row and either the typed text or nullopt, and then deletes itself.
 */
#include "FileListHelper.h"

#include "CommandIds.h"

#include <QComboBox>
#include <QCursor>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

namespace tethra::usb_link::ui {

namespace {

// One header column: its title, its width in pixels (it goes to setColumnWidth) and the alignment
// of its title.
struct Column {
    const char* title;
    int width;
    Qt::Alignment align;
};

// Rows are indexed by the ColumnSet values 0, 1 and 2; each row has exactly the four columns that
// InsertColumns and ColumnOf index.
constexpr Column kColumnSets[3][4] = {
    {{"Name", 180, Qt::AlignLeft}, {"Size", 80, Qt::AlignRight}, {"Type", 120, Qt::AlignLeft},
     {"Modify Date", 180, Qt::AlignLeft}},
    {{"No.", 60, Qt::AlignLeft}, {"Compress Rate", 120, Qt::AlignRight}, {"Record Length", 120, Qt::AlignLeft},
     {"Create Time", 180, Qt::AlignLeft}},
    {{"No.", 60, Qt::AlignLeft}, {"File Name", 280, Qt::AlignLeft}, {"File Size", 100, Qt::AlignRight},
     {"Modify Date", 180, Qt::AlignLeft}},
};

struct MenuItem {
    const char* text;  // nullptr: a separator
    int id;
};

// Index 0 is the local list's menu and index 1 the recorder list's; an entry with no text becomes
// a separator.
const std::vector<MenuItem> kPopups[2] = {
    {{"Download", ID_LOCAL_DOWNLOAD}, {"Compress", ID_LOCAL_COMPRESS}, {nullptr, 0},
     {"Decompress", ID_LOCAL_DECOMPRESS}, {"Delete", ID_DELETE_LOCAL}, {"Rename", ID_LOCAL_RENAME}},
    {{"Upload", 32793}, {nullptr, 0}, {"Delete", 32792}},
};

}  // namespace

void CFileListHelper::InsertColumns(QTreeWidget* list, int set) {
    // An unknown set leaves the list untouched.
    if (set < 0 || set > 2) return;
    QStringList titles;
    for (const Column& c : kColumnSets[set]) titles << c.title;
    list->setColumnCount(4);
    list->setHeaderLabels(titles);
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, kColumnSets[set][i].width);
        list->headerItem()->setTextAlignment(i, kColumnSets[set][i].align | Qt::AlignVCenter);
    }
}

// A set or column out of range gives a default spec, with an empty title and width 0.
CFileListHelper::ColumnSpec CFileListHelper::ColumnOf(int set, int column) {
    if (set < 0 || set > 2 || column < 0 || column > 3) return {};
    const Column& c = kColumnSets[set][column];
    return {c.title, c.width, c.align};
}

// The returned icon is the provider's icon for the path; a folder's open icon is the generic
// folder icon, and any other path gets the same icon back.
QIcon CFileListHelper::GetPathIcons(const QString& path, QIcon* openIcon) const {
    QFileIconProvider provider;
    const QFileInfo info(path);
    const QIcon icon = provider.icon(info);
    // The desktop's icons carry their open form as the icon's On state.
    if (openIcon) *openIcon = info.isDir() ? provider.icon(QFileIconProvider::Folder) : icon;
    return icon;
}

void CFileListHelper::AddFileRow(QTreeWidget* list, const LocalRowTexts& row, int kind) const {
    // Each folder goes in at the top, so folders end up above all files but in reverse order of
    // insertion: adding folders A then B lists B, A, followed by the files in the order they were
    // added.
    const int position = row.isFolder ? 0 : list->topLevelItemCount();
    // The full path adds a '/' only when it is missing, so "/home/a" with the name "x" gives
    // "/home/a/x".
    QString full = row.folder;
    if (!full.endsWith('/')) full += '/';
    full += row.name;
    QIcon icon;
    // Only kind 3 reads the entry's own icon from the disk; other kinds use the generic file or
    // folder icon.
    if (kind == 3) icon = GetPathIcons(full);
    else icon = QFileIconProvider().icon(row.isFolder ? QFileIconProvider::Folder : QFileIconProvider::File);
    auto* item = new QTreeWidgetItem(QStringList{row.name, row.sizeText, row.typeText, row.dateText});
    item->setIcon(0, icon);
    // The folder flag is stored under kFolderFlagRole so callers can tell folders from files
    // without parsing the type text.
    item->setData(0, kFolderFlagRole, row.isFolder ? 1 : 0);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    list->insertTopLevelItem(position, item);
}

int CFileListHelper::InsertComboItem(QComboBox* box, const QString& text, const QIcon& icon, const QIcon&) {
    box->addItem(icon, text);
    return box->count() - 1;
}

QMenu* CFileListHelper::ContextMenu(int popup, QWidget* owner) {
    auto* menu = new QMenu(owner);
    // Any popup value other than 1 gives the local menu.
    for (const MenuItem& item : kPopups[popup == 1 ? 1 : 0]) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(item.text)->setData(item.id);
    }
    return menu;
}

void CFileListHelper::ShowContextMenu(int popup, QWidget* owner, std::function<void(int id)> command) const {
    QMenu* menu = ContextMenu(popup, owner);
    // The menu deletes itself when it closes, so each call leaves no menu behind.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Because owner is the connection's context, the slot is dropped if owner is destroyed first;
    // an empty command is ignored.
    QObject::connect(menu, &QMenu::triggered, owner,
                     [command](QAction* chosen) { if (command) command(chosen->data().toInt()); });
    menu->popup(QCursor::pos());
}

bool CFileListHelper::StartRename(QTreeWidget* list, RenameDone done) const {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return false;
    QTreeWidgetItem* first = selected.front();
    // The edit goes on the selected row with the lowest top-level index, not on the one selected
    // first.
    for (QTreeWidgetItem* item : selected)
        if (list->indexOfTopLevelItem(item) < list->indexOfTopLevelItem(first)) first = item;
    const int row = list->indexOfTopLevelItem(first);
    auto* edit = new CInPlaceEdit(row, 0, first->text(0), list, std::move(done));
    // The name's cell, a little wider and taller than the text.
    QRect label = list->visualItemRect(first);
    label.setWidth(list->columnWidth(0));
    // For example, a row rectangle at (0,40) with width 180 and height 20 becomes (-1,38) with
    // width 179 and height 24.
    edit->setGeometry(label.adjusted(-1, -2, -2, 2));
    edit->show();
    edit->setFocus();
    return true;
}

CInPlaceEdit::CInPlaceEdit(int row, int column, const QString& text, QTreeWidget* list, RenameDone done)
    : QLineEdit(text, list->viewport()), list_(list), initial_(text), row_(row), column_(column),
      done_(std::move(done)) {
    // The edit starts with its whole text selected, so typing replaces the old name.
    setObjectName(QString::number(IDC_INPLACE_EDIT));
    setFont(list->font());
    selectAll();
    connect(this, &QLineEdit::textEdited, this, &CInPlaceEdit::Grow);
}

bool CInPlaceEdit::event(QEvent* event) {
    // Keys the edit uses itself are not shortcuts while it is open.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Delete ||
            key->key() == Qt::Key_Escape || (key->modifiers() & Qt::ControlModifier)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
    // The flag is set before End so that the callback receives nullopt.
    if (event->key() == Qt::Key_Escape) cancelled_ = true;
    // Return and Enter are not passed on to QLineEdit; they end the edit directly.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        End();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Losing the focus, for example through a click elsewhere, commits the typed text.
void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    End();
}

// The edit only ever widens, to the text's advance plus 5 pixels, and never past the parent's
// right edge: at x 10 in a parent 300 wide, a wanted width of 400 is cut to 290.
void CInPlaceEdit::Grow() {
    QWidget* parent = parentWidget();
    const int wanted = fontMetrics().horizontalAdvance(text()) + 5;
    if (wanted <= width() || !parent) return;
    const int right = std::min(x() + wanted, parent->width());
    resize(right - x(), height());
}

void CInPlaceEdit::End() {
    // Giving the focus back to the list makes this edit lose focus, which calls End again through
    // focusOutEvent; the flag keeps the callback to a single run.
    if (ended_) return;
    ended_ = true;
    hide();
    if (list_) list_->setFocus();
    if (done_) done_(row_, cancelled_ ? std::nullopt : std::optional<QString>(text()));
    // Deletion is deferred, because End runs inside this widget's own event handlers.
    deleteLater();
}

}  // namespace tethra::usb_link::ui
