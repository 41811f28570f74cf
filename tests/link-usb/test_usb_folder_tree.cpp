// The folder tree, its host view and the drive box offscreen, over a
// temporary folder tree whose folders stand for the drives: the tree's
// contents, sub-folders read when a folder is expanded, paths of items and
// selection by path, the drive box's entries and their refresh when volumes
// come and go, and which selection changes list a folder.
#include "DriveBox.h"
#include "TethraView.h"
#include "UsbTexts.h"

#include "recording_prompt.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tethra::usb_link::ui {
namespace {

class UsbFolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App<QApplication>();
        ASSERT_TRUE(work_.isValid());
        const QDir w(work_.path());
        for (const char* folder : {"driveA/gamma", "driveA/Alpha/inner/deep", "driveA/beta", "driveA/.hidden",
                                   "driveA/with blank", "driveA/Überweisung", "driveA/日本", "driveA/empty",
                                   "driveB", "desk/Notes"})
            ASSERT_TRUE(w.mkpath(QString::fromUtf8(folder))) << folder;
        QFile file(w.filePath("driveA/a file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        drives_ = {Path("driveA"), Path("driveB")};
    }

    QString Path(const QString& relative) const { return work_.path() + '/' + relative; }
    DriveSource Drives() {
        return [this] { return drives_; };
    }
    static QStringList Texts(QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
        return texts;
    }
    static QStringList Entries(const QComboBox& box) {
        QStringList texts;
        for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
        return texts;
    }
    static bool HasOnlyDummy(QTreeWidgetItem* item) {
        return item->childCount() == 1 && item->child(0)->text(0).isEmpty();
    }

    QTemporaryDir work_;
    QStringList drives_;
    QStringList listed_;
    RecordingPrompt prompt_;
};

TEST_F(UsbFolderTree, DriveRootsLeaveOutPseudoFileSystems) {
    const std::vector<MountedVolume> volumes = {
        {"/", "ext4"},           {"/proc", "proc"},          {"/sys", "sysfs"},
        {"/run/user/1000", "tmpfs"}, {"/dev/shm", "tmpfs"},  {"/sys/fs/cgroup/cpu", "cgroup"},
        {"/", "overlay"},        {"/media/stick", "vfat"},   {"/home/u", "ext4"},
        {"/mnt/data/", "ext4"},  {"/media/stick", "vfat"},   {"/snap/core/1", "squashfs"},
    };
    EXPECT_EQ(DriveRoots("/home/u", volumes), (QStringList{"/home/u", "/", "/media/stick", "/mnt/data"}));
    EXPECT_EQ(DriveRoots("/", {}), (QStringList{"/"}));
    // This machine's: the home folder and the root first.
    const QStringList system = SystemDrives();
    ASSERT_GE(system.size(), 2);
    EXPECT_EQ(system.mid(0, 2), (QStringList{QDir::homePath(), "/"}));
}

TEST_F(UsbFolderTree, MyComputerHoldsTheDrivesThenTheDesktop) {
    CFolderTreeCtrl tree(nullptr, Drives(), Path("desk"));
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0), tree.myComputer());
    EXPECT_EQ(tree.myComputer()->text(0), "My Computer");
    EXPECT_EQ(tree.topLevelItem(1), tree.desktopItem());
    EXPECT_EQ(tree.desktopItem()->text(0), "desk");
    EXPECT_TRUE(HasOnlyDummy(tree.myComputer()));
    EXPECT_TRUE(HasOnlyDummy(tree.desktopItem()));
    EXPECT_EQ(tree.GetItemPath(tree.myComputer()), "");

    tree.myComputer()->setExpanded(true);
    EXPECT_EQ(Texts(tree.myComputer()), drives_);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(HasOnlyDummy(tree.myComputer()->child(i)));
        EXPECT_EQ(tree.GetItemPath(tree.myComputer()->child(i)), drives_[i]);
    }
    // Expanded again after a collapse: the same drives, read anew.
    drives_ << Path("desk");
    tree.myComputer()->setExpanded(false);
    EXPECT_TRUE(HasOnlyDummy(tree.myComputer()));
    tree.myComputer()->setExpanded(true);
    EXPECT_EQ(Texts(tree.myComputer()), drives_);

    tree.desktopItem()->setExpanded(true);
    EXPECT_EQ(Texts(tree.desktopItem()), QStringList{"Notes"});
    EXPECT_EQ(tree.GetItemPath(tree.desktopItem()->child(0)), Path("desk/Notes/"));
    // Without a desktop folder of its own the tree shows one of this machine.
    CFolderTreeCtrl machine(nullptr, Drives());
    EXPECT_EQ(machine.desktopPath(), DesktopFolder());
}

TEST_F(UsbFolderTree, ExpandingReadsTheSubFoldersSorted) {
    CFolderTreeCtrl tree(nullptr, Drives(), Path("desk"));
    tree.myComputer()->setExpanded(true);
    QTreeWidgetItem* drive = tree.myComputer()->child(0);
    drive->setExpanded(true);
    // Folders only, hidden ones left out, names compared without case
    // (bytes beyond ASCII as they are).
    const QStringList names = Texts(drive);
    EXPECT_EQ(names, (QStringList{"Alpha", "beta", "empty", "gamma", "with blank", QString::fromUtf8("Überweisung"),
                                  QString::fromUtf8("日本")}));
    for (int i = 0; i < drive->childCount(); ++i) EXPECT_TRUE(HasOnlyDummy(drive->child(i))) << names[i].toStdString();

    // Paths: the dummy has none; a folder with children ends in "/", one
    // found to have no sub-folders does not.
    QTreeWidgetItem* empty = drive->child(2);
    EXPECT_EQ(tree.GetItemPath(empty->child(0)), "");
    EXPECT_EQ(tree.GetItemPath(empty), Path("driveA/empty/"));
    empty->setExpanded(true);
    EXPECT_EQ(empty->childCount(), 0);
    EXPECT_EQ(tree.GetItemPath(empty), Path("driveA/empty"));
    EXPECT_EQ(tree.GetItemPath(drive->child(4)), Path("driveA/with blank/"));
    EXPECT_EQ(tree.GetItemPath(drive->child(6)), Path(QString::fromUtf8("driveA/日本/")));

    // A collapsed folder is read again when it is expanded next.
    ASSERT_TRUE(QDir(Path("driveA")).mkdir("Delta"));
    drive->setExpanded(false);
    EXPECT_TRUE(HasOnlyDummy(drive));
    drive->setExpanded(true);
    EXPECT_EQ(Texts(drive).mid(0, 3), (QStringList{"Alpha", "beta", "Delta"}));
}

TEST_F(UsbFolderTree, SelectPathFindsEveryPartOrNothing) {
    CFolderTreeCtrl tree(nullptr, Drives(), Path("desk"));
    tree.myComputer()->setExpanded(true);
    ASSERT_TRUE(tree.SelectPath(Path("driveA/Alpha/inner/")));
    EXPECT_EQ(tree.currentItem()->text(0), "inner");
    EXPECT_EQ(tree.GetItemPath(tree.currentItem()), Path("driveA/Alpha/inner/"));
    ASSERT_TRUE(tree.SelectPath(Path("driveB")));
    EXPECT_EQ(tree.GetItemPath(tree.currentItem()), Path("driveB"));
    QTreeWidgetItem* before = tree.currentItem();

    for (const QString& wrong : {Path("driveA/Alpha/missing"), Path("driveA/alpha"), Path("driveA/Alpha/.."),
                                 Path("driveA/./Alpha"), Path("elsewhere"), QString("driveA/Alpha"), QString()}) {
        EXPECT_FALSE(tree.SelectPath(wrong)) << wrong.toStdString();
        EXPECT_EQ(tree.currentItem(), before) << wrong.toStdString();
    }
    // A folder expanded before is read again on the way.
    ASSERT_TRUE(tree.SelectPath(Path("driveA/Alpha/inner/deep")));
    ASSERT_TRUE(QDir(Path("driveA/Alpha")).mkdir("new one"));
    ASSERT_TRUE(tree.SelectPath(Path("driveA/Alpha/new one")));
    EXPECT_EQ(tree.currentItem()->text(0), "new one");
}

TEST_F(UsbFolderTree, DriveBoxKeepsOneExtraEntryForTheFolderShown) {
    CDriveComboBoxEx box(nullptr, Drives(), &prompt_);
    EXPECT_EQ(Entries(box), drives_);
    EXPECT_EQ(box.DriveCount(), 2);
    EXPECT_EQ(box.GetCurrentPath(), drives_[0]);

    box.ShowFolder(Path("driveA/Alpha"));
    EXPECT_EQ(Entries(box), drives_ + QStringList{Path("driveA/Alpha")});
    EXPECT_EQ(box.currentIndex(), box.DriveCount());
    box.ShowFolder(Path("driveA/beta/"));
    EXPECT_EQ(Entries(box), drives_ + QStringList{Path("driveA/beta")});
    EXPECT_EQ(box.GetCurrentPath(), Path("driveA/beta"));
    box.ShowFolder(Path("driveB/"));
    EXPECT_EQ(Entries(box), drives_);
    EXPECT_EQ(box.GetCurrentPath(), Path("driveB"));
    box.setCurrentIndex(-1);
    EXPECT_EQ(box.GetCurrentPath(), "");
}

TEST_F(UsbFolderTree, DriveBoxFollowsVolumesAndKeepsTheSelection) {
    CDriveComboBoxEx box(nullptr, Drives(), &prompt_);
    box.ShowFolder(Path("driveB"));
    // A volume comes: the entries follow, the selected drive stays selected.
    drives_.insert(1, Path("desk"));
    box.RefreshDrives();
    EXPECT_EQ(Entries(box), drives_);
    EXPECT_EQ(box.DriveCount(), 3);
    EXPECT_EQ(box.GetCurrentPath(), Path("driveB"));
    // The extra entry stays the folder shown.
    box.ShowFolder(Path("driveA/gamma"));
    drives_.removeAt(1);
    box.RefreshDrives();
    EXPECT_EQ(Entries(box), drives_ + QStringList{Path("driveA/gamma")});
    EXPECT_EQ(box.GetCurrentPath(), Path("driveA/gamma"));
    // The volume shown goes: its folder stays selected as the extra entry.
    box.ShowFolder(Path("driveB"));
    drives_.removeAt(1);
    box.RefreshDrives();
    EXPECT_EQ(Entries(box), drives_ + QStringList{Path("driveB")});
    EXPECT_EQ(box.DriveCount(), 1);
    EXPECT_EQ(box.GetCurrentPath(), Path("driveB"));
}

TEST_F(UsbFolderTree, DrivePickedShowsItOrGoesBack) {
    drives_ << Path("gone");
    CDriveComboBoxEx box(nullptr, Drives(), &prompt_);
    QStringList shown;
    box.showInTree = [&](const QString& folder) { shown << folder; };
    box.listFolder = [&](const QString& folder) { listed_ << folder; };
    // A drive that can be entered is shown in the tree and listed.
    box.setCurrentIndex(1);
    box.OnSelChange();
    EXPECT_EQ(shown, QStringList{Path("driveB")});
    EXPECT_EQ(listed_, QStringList{Path("driveB")});
    // The same entry again: nothing.
    box.OnSelChange();
    EXPECT_EQ(listed_.size(), 1);
    // A drive without its medium: said once, then back to the folder before.
    box.setCurrentIndex(2);
    box.OnSelChange();
    EXPECT_EQ(prompt_.texts, QStringList{kDiskNotReady});
    EXPECT_EQ(box.GetCurrentPath(), Path("driveB"));
    EXPECT_EQ(listed_.size(), 1);
    box.setCurrentIndex(0);
    box.OnSelChange();
    EXPECT_EQ(listed_.last(), Path("driveA"));
}

TEST_F(UsbFolderTree, TreeSelectionListsTheFolderUnlessMovedForOthers) {
    CTethraView view(nullptr, [this](const QString& folder) { listed_ << folder; }, Drives(), Path("desk"));
    CFolderTreeCtrl* tree = view.tree();
    EXPECT_TRUE(view.root()->isExpanded());
    EXPECT_EQ(Texts(view.root()), drives_);
    // "My Computer" lists nothing; a folder the user selects is listed.
    tree->setCurrentItem(view.root());
    tree->setCurrentItem(view.root()->child(1));
    EXPECT_EQ(listed_, QStringList{Path("driveB")});
    tree->setCurrentItem(tree->desktopItem());
    EXPECT_EQ(listed_.last(), Path("desk/"));

    // Moved for the drive box or the local view: nothing is listed.
    listed_.clear();
    EXPECT_TRUE(view.MoveSelection(Path("driveA/Alpha/inner"), TreeMover::DriveBox));
    EXPECT_TRUE(view.MoveSelection(Path("driveA/gamma"), TreeMover::LocalView));
    // The folder selected was expanded: it has no sub-folders.
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), Path("driveA/gamma"));
    EXPECT_TRUE(listed_.isEmpty());

    // A move that finds nothing, or that leaves the selection where it was,
    // leaves nothing set: the user's next selection is listed.
    const struct {
        const char* first;  // the user's selection before the move
        const char* move;
        const char* pick;   // the user's selection after it
    } cases[] = {{"driveA", "driveB/missing", "driveA/beta"}, {"driveA", "driveA", "driveB"}};
    const auto item = [&](const QString& path) {
        EXPECT_TRUE(tree->SelectPath(Path(path)));
        return tree->currentItem();
    };
    for (const auto& c : cases) {
        for (TreeMover mover : {TreeMover::DriveBox, TreeMover::LocalView}) {
            SCOPED_TRACE(c.move);
            QTreeWidgetItem* first = item(c.first);
            QTreeWidgetItem* pick = item(c.pick);
            tree->setCurrentItem(first);
            listed_.clear();
            EXPECT_EQ(view.MoveSelection(Path(c.move), mover), !QString(c.move).endsWith("missing"));
            EXPECT_EQ(tree->currentItem(), first);
            EXPECT_FALSE(view.skipFromDriveBox() || view.skipFromLocalView());
            tree->setCurrentItem(pick);
            EXPECT_EQ(listed_, QStringList{tree->GetItemPath(pick)});
        }
    }
}

}  // namespace
}  // namespace tethra::usb_link::ui
