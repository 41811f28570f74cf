// The list helper offscreen: column sets, local rows (folders first, the
// desktop's icons), the context menus and the in-place rename (Esc, Enter,
// the loss of the focus, keys kept from the frame's shortcuts).
#include "FileListHelper.h"

#include "test_app.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tethra::usb_link::ui {
namespace {

// Each test first calls testing::App with QApplication, so the widgets below are built only after
// it. Key sends one KeyPress and no release.
class UsbListHelper : public ::testing::Test {
protected:
    void SetUp() override { testing::App<QApplication>(); }
    // sendEvent delivers the press at once, so its effect on the target can be checked as soon as
    // Key returns. Text is the typed character, e.g. "x" with Key_X, which a line edit needs in
    // order to insert anything.
    void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(to, &press);
    }
};

// Each column set is checked for its four header titles and its four pixel widths, in column
// order.
TEST_F(UsbListHelper, ColumnSets) {
    struct Case {
        int set;
        QStringList titles;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {kLocalColumns, {"Name", "Size", "Type", "Modify Date"}, {180, 80, 120, 180}},
        {kAudioColumns, {"No.", "Compress Rate", "Record Length", "Create Time"}, {60, 120, 120, 180}},
        {kFileColumns, {"No.", "File Name", "File Size", "Modify Date"}, {60, 280, 100, 180}},
    };
    for (const Case& c : cases) {
        // A fresh list per case, so the columns of an earlier set cannot add to the count of four.
        QTreeWidget list;
        CFileListHelper::InsertColumns(&list, c.set);
        ASSERT_EQ(list.columnCount(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list.headerItem()->text(i), c.titles[i]);
            EXPECT_EQ(list.columnWidth(i), c.widths[i]);
        }
    }
}

// Rows go in as file, folder, file; the folder must come out on top, and the two files keep their
// order of insertion after it.
TEST_F(UsbListHelper, RowsFoldersFirstWithTheDesktopsIcons) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    QTreeWidget list;
    CFileListHelper helper;
    CFileListHelper::InsertColumns(&list, kLocalColumns);
    helper.AddFileRow(&list, {dir.path(), "b.wav", "3", "File", "26-01-01 10:00:00", false}, 3);
    // The folder's path is passed with a trailing slash and the files' without one; both forms are
    // accepted.
    helper.AddFileRow(&list, {dir.path() + "/", "folder", "", "Folder", "26-01-01 10:00:00", true}, 3);
    helper.AddFileRow(&list, {dir.path(), "c.mp3", "7", "File", "26-01-02 10:00:00", false}, 3);
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.topLevelItem(0)->text(0), "folder");
    // kFolderFlagRole holds 1 on the folder row and 0 on file rows (checked on row 2 below).
    EXPECT_EQ(list.topLevelItem(0)->data(0, kFolderFlagRole).toInt(), 1);
    EXPECT_EQ(list.topLevelItem(1)->text(0), "b.wav");
    EXPECT_EQ(list.topLevelItem(2)->text(1), "7");
    EXPECT_EQ(list.topLevelItem(2)->text(3), "26-01-02 10:00:00");
    EXPECT_EQ(list.topLevelItem(2)->data(0, kFolderFlagRole).toInt(), 0);
    // The icon checks hold with or without an icon theme. A null QIcon has cacheKey 0, so the row
    // has an icon exactly when GetPathIcons finds one for the folder.
    QIcon open;
    const QIcon folderIcon = helper.GetPathIcons(dir.path() + "/folder", &open);
    EXPECT_EQ(list.topLevelItem(0)->icon(0).cacheKey() != 0, !folderIcon.isNull());
    // When a folder icon exists, the open-state icon written through the pointer must exist too.
    EXPECT_FALSE(open.isNull() && !folderIcon.isNull());
}

// Each pop-up is compared action by action: its text and the command id in its data, in menu
// order.
TEST_F(UsbListHelper, ContextMenus) {
    QWidget owner;
    struct Case {
        int popup;
        std::vector<std::pair<QString, int>> items;  // "" : separator
    };
    const Case cases[] = {
        {0, {{"Download", 32780}, {"Compress", 32781}, {"", 0}, {"Decompress", 32782}, {"Delete", 32773},
             {"Rename", 32784}}},
        {1, {{"Upload", 32793}, {"", 0}, {"Delete", 32792}}},
    };
    for (const Case& c : cases) {
        QMenu* menu = CFileListHelper::ContextMenu(c.popup, &owner);
        std::vector<std::pair<QString, int>> items;
        // A separator is recorded as empty text, and its empty data converts to 0, matching the
        // {"", 0} entries.
        for (QAction* a : menu->actions()) items.push_back({a->isSeparator() ? "" : a->text(), a->data().toInt()});
        EXPECT_EQ(items, c.items);
    }
}

// Builds a shown main window with the list as its central widget and two rows. It adds a Ctrl+V
// action on the window that counts its triggers in frameCommands_.
class RenameList : public UsbListHelper {
protected:
    void SetUp() override {
        UsbListHelper::SetUp();
        window_ = std::make_unique<QMainWindow>();
        window_->setCentralWidget(list_ = new QTreeWidget);
        CFileListHelper::InsertColumns(list_, kLocalColumns);
        // The braces make a one-entry QStringList, so each row fills only the Name column.
        for (const char* name : {"one.wav", "two.wav"}) list_->addTopLevelItem(new QTreeWidgetItem({name}));
        // A frame shortcut that must not fire while the edit is open.
        auto* paste = new QAction(window_.get());
        paste->setShortcut(QKeySequence("Ctrl+V"));
        window_->addAction(paste);
        QObject::connect(paste, &QAction::triggered, [this] { ++frameCommands_; });
        // Shown and made active, so the window's shortcut and the edit's focus behave as in a
        // running frame.
        window_->show();
        QApplication::setActiveWindow(window_.get());
    }
    // Starts a rename of row 1 and returns its edit.
    CInPlaceEdit* Start() {
        list_->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(helper_.StartRename(list_, [this](int row, const std::optional<QString>& name) {
            ends_.push_back({row, name});
        }));
        auto* edit = list_->findChild<CInPlaceEdit*>();
        EXPECT_NE(edit, nullptr);
        return edit;
    }

    std::unique_ptr<QMainWindow> window_;
    QTreeWidget* list_ = nullptr;
    CFileListHelper helper_;
    std::vector<std::pair<int, std::optional<QString>>> ends_;
    int frameCommands_ = 0;
};

// Covers Esc with a typed change, then Enter; each must report exactly one end and then delete the
// edit.
TEST_F(RenameList, EscCancelsEnterRenames) {
    // With no row selected, StartRename refuses, even with an empty callback.
    EXPECT_FALSE(helper_.StartRename(list_, {}));  // nothing selected

    // A QPointer, so the edit's deletion can be observed.
    QPointer<CInPlaceEdit> edit = Start();
    EXPECT_EQ(edit->text(), "two.wav");
    EXPECT_EQ(edit->selectedText(), "two.wav");
    // The typed "x" is thrown away by Esc: the end reports row 1 with no name.
    Key(edit, Qt::Key_X, Qt::NoModifier, "x");
    Key(edit, Qt::Key_Escape);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0], (std::pair<int, std::optional<QString>>{1, std::nullopt}));
    // The edit is deleted only when deferred deletes are processed; the QPointer becomes null once
    // they are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(edit.isNull());

    edit = Start();
    edit->setText("renamed.wav");
    Key(edit, Qt::Key_Return);
    // Enter has already ended the edit; losing focus afterwards must not add a third entry, which
    // the size check of 2 proves.
    edit->clearFocus();  // the loss of the focus afterwards ends nothing twice
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(ends_[1], (std::pair<int, std::optional<QString>>{1, QString("renamed.wav")}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(edit.isNull());
}

// Accepting ShortcutOverride makes the edit keep the key, so Qt does not trigger the window's
// action. Ctrl+V, Delete, Ctrl+C and Ctrl+N are claimed; F6 is left to the frame.
TEST_F(RenameList, KeysOfTheEditDoNotReachTheFramesShortcuts) {
    CInPlaceEdit* edit = Start();
    for (auto [key, modifiers] : {std::pair{Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Delete, Qt::NoModifier},
                                  {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_N, Qt::ControlModifier}}) {
        QKeyEvent over(QEvent::ShortcutOverride, key, modifiers);
        QCoreApplication::sendEvent(edit, &over);
        EXPECT_TRUE(over.isAccepted()) << key;
    }
    QKeyEvent plain(QEvent::ShortcutOverride, Qt::Key_F6, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &plain);
    EXPECT_FALSE(plain.isAccepted());
    // The Ctrl+V override was accepted, so the paste action never fired.
    EXPECT_EQ(frameCommands_, 0);
    // Esc closes the edit before the fixture tears the window down.
    Key(edit, Qt::Key_Escape);
}

}  // namespace
}  // namespace tethra::usb_link::ui
