// The local view, offscreen, over a folder tree of its own: what a listing
// shows, navigation by double-click, Up and the tree, open through an
// injected opener, rename in place, delete, drag, and a listing that a
// newer one replaced.
#include "LocFileView.h"
#include "ShellFileOp.h"
#include "UsbTexts.h"

#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

// Texts in the test's messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tethra::usb_link::ui {
namespace {

namespace fs = std::filesystem;
using platform::PromptAnswer;

// Notes every message and gives the answer set.
class AnsweringPrompt : public platform::Prompt {
public:
    PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                         platform::PromptButtons) override {
        texts << text;
        return answer;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
    QStringList texts;
    PromptAnswer answer = PromptAnswer::No;
};

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs with the process's current folder elsewhere, and restores it.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

class UsbLocalView : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App<QApplication>();
        ASSERT_TRUE(work_.isValid());
        root_ = fs::path(work_.path().toStdString()) / "tree";
        fs::create_directories(root_ / "alpha" / "inner");
        fs::create_directories(root_ / "Zeta");
        Write(root_ / "A.txt", "aaa");
        Write(root_ / "b.txt", "bb");
        Write(root_ / ".hidden", "h");
        Write(root_ / "with blank.txt", "blank");
        Write(root_ / "\xc3\x9cnic\xc3\xb8" "de \xe2\x98\x83.wav", "snow");
        Write(root_ / "alpha" / "in-alpha.txt", "1");
        Write(root_ / "Zeta" / "in-zeta.txt", "2");
        fs::create_symlink(root_ / "A.txt", root_ / "link-to-A");
        fs::create_symlink(root_ / "alpha", root_ / "link-dir");
        // 2 GiB, sparse: beyond a 32-bit size.
        std::ofstream(root_ / "big.bin").close();
        fs::resize_file(root_ / "big.bin", 2147483648ull);

        LocalViewServices services;
        services.prompt = &prompt_;
        services.open = [this](const QUrl& file) {
            opened_ << file;
            return openResult_;
        };
        services.showFolder = [this](const QString& folder) { shown_ << folder; };
        services.selectInTree = [this](const QString& folder) { tree_ << folder; };
        services.filterIndex = [] { return 0; };
        view_ = std::make_unique<CLocFileView>(nullptr, services);
        view_->resize(900, 600);
        view_->show();
    }

    QString Root(const std::string& below = {}) const {
        return QString::fromStdString((below.empty() ? root_ : root_ / below).string());
    }

    void List(const QString& folder) {
        view_->ListFolder(folder, 0);
        view_->WaitListed();
    }

    QStringList Column(int column) const {
        QStringList texts;
        for (int r = 0; r < view_->model()->rowCount(); ++r)
            texts << view_->model()->index(r, column).data().toString();
        return texts;
    }

    int RowOf(const QString& name) const { return static_cast<int>(Column(0).indexOf(name)); }

    void Select(const QStringList& names) {
        QItemSelectionModel* selection = view_->list()->selectionModel();
        selection->clearSelection();
        for (const QString& name : names) {
            ASSERT_GE(RowOf(name), 0) << name.toStdString();
            selection->select(view_->model()->index(RowOf(name), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // A double click on a row of the details list, as the mouse does it.
    void DoubleClick(const QString& name, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QTreeView* list = view_->list();
        QCoreApplication::sendPostedEvents();
        const QRect rect = list->visualRect(view_->model()->index(RowOf(name), 0));
        ASSERT_TRUE(rect.isValid()) << name.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, keys, rect.center());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, keys, rect.center());
        view_->WaitListed();
    }

    // The edit over the name of a row, once StartRename has opened it.
    QLineEdit* EditOver(const QString& name) const {
        return qobject_cast<QLineEdit*>(view_->list()->indexWidget(view_->model()->index(RowOf(name), 0)));
    }

    // Selects a row, types a name over its name and ends the edit with a key.
    void TypeName(const QString& row, const QString& name, Qt::Key key = Qt::Key_Return) {
        Select({row});
        view_->StartRename();
        QLineEdit* edit = EditOver(row);
        ASSERT_TRUE(edit) << "no edit over the name";
        edit->setText(name);
        QTest::keyClick(edit, key);
        view_->WaitListed();
    }

    QTemporaryDir work_;
    fs::path root_;
    AnsweringPrompt prompt_;
    QList<QUrl> opened_;
    bool openResult_ = true;
    QStringList shown_, tree_;
    std::unique_ptr<CLocFileView> view_;
};

TEST_F(UsbLocalView, ListsFoldersThenFilesWithTheirTexts) {
    List(Root());
    EXPECT_EQ(view_->folder(), Root());
    EXPECT_EQ(shown_, QStringList{Root()});
    // "..", the folders, the files; each group by name without regard to
    // case; hidden entries left out; links as what they lead to.
    const QString unicode = QString::fromUtf8("\xc3\x9cnic\xc3\xb8" "de \xe2\x98\x83.wav");
    EXPECT_EQ(Column(0), (QStringList{"..", "alpha", "link-dir", "Zeta", "A.txt", "b.txt", "big.bin", "link-to-A",
                                      "with blank.txt", unicode}));
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "", "3", "2", "2147483648", "3", "5", "4"}));
    EXPECT_EQ(Column(2), (QStringList{"", "Folder", "Folder", "Folder", "File", "File", "File", "File", "File", "File"}));
    const QRegularExpression date("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    const QStringList dates = Column(3);
    for (int r = 1; r < dates.size(); ++r) EXPECT_TRUE(date.match(dates[r]).hasMatch()) << dates[r].toStdString();
    LocalFileModel* model = view_->model();
    EXPECT_EQ(model->index(0, 0).data(kFolderFlagRole).toInt(), 1);
    EXPECT_EQ(model->index(RowOf("b.txt"), 0).data(kFolderFlagRole).toInt(), 0);
    // The four columns and their alignment.
    QStringList titles;
    for (int c = 0; c < model->columnCount(); ++c) titles << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(titles, (QStringList{"Name", "Size", "Type", "Modify Date"}));
    EXPECT_TRUE(model->index(4, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_TRUE(model->index(4, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
    // The selected rows as listed, ".." never among them.
    Select({"..", "big.bin", "alpha"});
    const std::vector<LocalFileRow> rows = view_->SelectedRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "alpha");
    EXPECT_EQ(rows[1].sizeText, "2147483648");
    EXPECT_EQ(view_->SelectedNames(), (QStringList{"alpha", "big.bin"}));
}

TEST_F(UsbLocalView, DoubleClickUpAndTheRoot) {
    List(Root());
    DoubleClick("alpha");
    EXPECT_EQ(view_->folder(), Root("alpha"));
    EXPECT_EQ(tree_, QStringList{Root("alpha")});
    EXPECT_EQ(Column(0), (QStringList{"..", "inner", "in-alpha.txt"}));
    DoubleClick("..");
    EXPECT_EQ(view_->folder(), Root());
    EXPECT_EQ(shown_.last(), Root());
    // Into a linked folder and back: the path goes by the link's name.
    DoubleClick("link-dir");
    EXPECT_EQ(view_->folder(), Root("link-dir"));
    EXPECT_EQ(Column(0), (QStringList{"..", "inner", "in-alpha.txt"}));
    DoubleClick("..");
    EXPECT_EQ(view_->folder(), Root());
    // Up: the parent, given to the tree too; at "/" it stays there, without "..".
    tree_.clear();
    view_->GoUp(Root() + "/..");
    view_->WaitListed();
    EXPECT_EQ(view_->folder(), work_.path());
    EXPECT_EQ(tree_, QStringList{work_.path()});
    EXPECT_EQ(Column(0), QStringList{".."} + QStringList{"tree"});
    view_->GoUp("/..");
    view_->WaitListed();
    EXPECT_EQ(view_->folder(), "/");
    EXPECT_FALSE(Column(0).contains(".."));
    // A folder that cannot be listed is reported; the last one is listed again.
    prompt_.texts.clear();
    List(Root());
    List(Root("gone"));
    EXPECT_EQ(prompt_.texts, QStringList{QString(kInsertDisk).arg(Root("gone"))});
    view_->WaitListed();
    EXPECT_EQ(view_->folder(), Root());
    EXPECT_TRUE(Column(0).contains("A.txt"));
}

TEST_F(UsbLocalView, OpensTheRowClicked) {
    List(Root());
    // With other rows selected, the row clicked is the one opened.
    Select({"A.txt", "b.txt"});
    DoubleClick("with blank.txt", Qt::ControlModifier);
    EXPECT_EQ(opened_, QList<QUrl>{QUrl::fromLocalFile(Root("with blank.txt"))});
    EXPECT_EQ(view_->folder(), Root());
    // A file no program opens is reported.
    openResult_ = false;
    DoubleClick("b.txt");
    EXPECT_EQ(prompt_.texts, QStringList{QString(kOpenFailed).arg(Root("b.txt"))});
}

TEST_F(UsbLocalView, StaleListingsAreDropped) {
    List(Root());
    shown_.clear();
    // Two listings started one after the other; only the second is shown.
    view_->ListFolder(Root("alpha"), 0);
    view_->ListFolder(Root("Zeta"), 0);
    view_->WaitListed();
    EXPECT_EQ(view_->folder(), Root("Zeta"));
    EXPECT_EQ(shown_, QStringList{Root("Zeta")});
    EXPECT_EQ(Column(0), (QStringList{"..", "in-zeta.txt"}));
}

// New folders and renames go by one rule for the names they accept.
TEST_F(UsbLocalView, NewNamesFollowOneRule) {
    // A folder of the same names for the renames.
    const fs::path other = root_.parent_path() / "ren";
    fs::create_directories(other / "alpha");
    Write(other / "A.txt", "aaa");
    Write(other / "b.txt", "bb");
    fs::create_symlink(other / "A.txt", other / "link-to-A");
    const struct {
        std::string name;
        NameFault fault;
    } table[] = {
        {"", NameFault::BadName},          {".", NameFault::BadName},
        {"..", NameFault::BadName},        {"x/y", NameFault::BadName},
        {"../escape", NameFault::BadName}, {"/abs", NameFault::BadName},
        {std::string("a\0b", 3), NameFault::BadName}, {std::string(256, 'x'), NameFault::BadName},
        {"b.txt", NameFault::Exists},      {"alpha", NameFault::Exists},
        {"link-to-A", NameFault::Exists},  {"fresh \xe2\x98\x83", NameFault::None},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeNewFolder(root_, c.name), c.fault);
        EXPECT_EQ(RenameEntry(other, "A.txt", c.name), c.fault);
    }
    EXPECT_TRUE(fs::is_directory(root_ / "fresh \xe2\x98\x83"));
    EXPECT_EQ(Read(other / "fresh \xe2\x98\x83"), "aaa");
    for (const fs::path& folder : {root_, other}) {
        EXPECT_FALSE(fs::exists(folder / "a"));
        EXPECT_EQ(Read(folder / "b.txt"), "bb");
    }
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
    // The old name must be a plain name too.
    EXPECT_EQ(RenameEntry(root_ / "alpha", "..", "fresh"), NameFault::BadName);
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(UsbLocalView, RenameInPlace) {
    const fs::path elsewhere = fs::path(work_.path().toStdString()) / "elsewhere";
    fs::create_directories(elsewhere);
    Write(elsewhere / "A.txt", "other");
    const CurrentFolder cwd(elsewhere);
    List(Root());
    const struct {
        QString typed;
        QString message;  // empty: none
        bool renamed;
    } table[] = {
        {"", kBadFileName, false},
        {"..", kBadFileName, false},
        {"../out.txt", kBadFileName, false},
        {"b.txt", QString(kNameExists).arg("b.txt"), false},
        {"alpha", QString(kNameExists).arg("alpha"), false},
        {"A.txt", "", false},
        {"new \xe2\x98\x83.txt", "", true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.typed.toStdString());
        prompt_.texts.clear();
        TypeName("A.txt", c.typed);
        EXPECT_EQ(prompt_.texts, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_EQ(fs::exists(root_ / "A.txt"), !c.renamed);
        EXPECT_EQ(Read(root_ / "b.txt"), "bb");
        if (c.renamed) {
            EXPECT_TRUE(Column(0).contains("new \xe2\x98\x83.txt"));
        }
    }
    EXPECT_EQ(Read(root_ / "new \xe2\x98\x83.txt"), "aaa");
    EXPECT_FALSE(fs::exists(root_.parent_path() / "out.txt"));
    // The folder shown, whatever the process's current folder is.
    EXPECT_EQ(Read(elsewhere / "A.txt"), "other");
    // Cancelled with Esc: nothing.
    TypeName("b.txt", "c.txt", Qt::Key_Escape);
    EXPECT_TRUE(fs::exists(root_ / "b.txt"));
    EXPECT_FALSE(fs::exists(root_ / "c.txt"));
    // ".." cannot be renamed; a file gone meanwhile is reported.
    Select({".."});
    view_->StartRename();
    EXPECT_FALSE(EditOver(".."));
    prompt_.texts.clear();
    fs::remove(root_ / "b.txt");
    TypeName("b.txt", "c.txt");
    ASSERT_EQ(prompt_.texts.size(), 1);
    EXPECT_TRUE(prompt_.texts[0].startsWith(Root("b.txt") + ": ")) << prompt_.texts[0].toStdString();
}

TEST_F(UsbLocalView, DeleteAsksAndReports) {
    const fs::path elsewhere = fs::path(work_.path().toStdString()) / "elsewhere";
    fs::create_directories(elsewhere);
    Write(elsewhere / "b.txt", "other");
    const CurrentFolder cwd(elsewhere);
    List(Root("alpha"));
    // ".." alone: nothing is asked, nothing deleted.
    Select({".."});
    view_->OnDeleteFiles();
    EXPECT_TRUE(prompt_.texts.isEmpty());
    List(Root());
    // No: nothing deleted, the folder listed again.
    Select({"A.txt"});
    view_->OnDeleteFiles();
    EXPECT_EQ(prompt_.texts, QStringList{kDeleteAsk});
    view_->WaitListed();
    EXPECT_TRUE(fs::exists(root_ / "A.txt"));
    EXPECT_TRUE(Column(0).contains("A.txt"));
    // Yes, with ".." among the rows: the files only, by their full paths.
    prompt_.answer = PromptAnswer::Yes;
    prompt_.texts.clear();
    Select({"..", "A.txt", "b.txt", "link-to-A"});
    view_->OnDeleteFiles();
    view_->WaitListed();
    EXPECT_EQ(prompt_.texts, QStringList{kDeleteAsk});
    EXPECT_FALSE(fs::exists(root_ / "A.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-to-A")));
    EXPECT_FALSE(fs::exists(root_ / "b.txt"));
    EXPECT_EQ(Read(elsewhere / "b.txt"), "other");
    EXPECT_TRUE(fs::exists(root_ / "Zeta"));
    EXPECT_FALSE(Column(0).contains("b.txt"));
    // Folders among the rows: the question says so.  A linked folder goes as
    // a link, what it leads to stays.
    prompt_.texts.clear();
    Select({"link-dir", "Zeta", "with blank.txt"});
    view_->OnDeleteFiles();
    view_->WaitListed();
    EXPECT_EQ(prompt_.texts, QStringList{QString(kDeleteAsk) + "\n" + kDeleteFoldersToo});
    EXPECT_FALSE(fs::exists(root_ / "Zeta"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-dir")));
    EXPECT_FALSE(fs::exists(root_ / "with blank.txt"));
    EXPECT_EQ(Read(root_ / "alpha" / "in-alpha.txt"), "1");
    // A file gone meanwhile is reported; the others are deleted.
    prompt_.texts.clear();
    Select({"alpha", "big.bin"});
    fs::remove(root_ / "big.bin");
    view_->OnDeleteFiles();
    view_->WaitListed();
    ASSERT_EQ(prompt_.texts.size(), 2);
    EXPECT_TRUE(prompt_.texts[1].startsWith(Root("big.bin") + ": ")) << prompt_.texts[1].toStdString();
    EXPECT_FALSE(fs::exists(root_ / "alpha"));
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(UsbLocalView, DragsFileUrlsAndShowsFourStyles) {
    List(Root());
    Select({"..", "A.txt", "with blank.txt"});
    LocalFileModel* model = view_->model();
    std::unique_ptr<QMimeData> data(model->mimeData(view_->list()->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(Root("A.txt")), QUrl::fromLocalFile(Root("with blank.txt"))}));
    EXPECT_FALSE(model->mimeData({model->index(0, 0)}));
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsDragEnabled);

    // Details first; the other styles in the list over the same rows and selection.
    EXPECT_EQ(view_->shownList(), view_->list());
    view_->SetListImages(0);
    view_->SetListStyle(0);
    EXPECT_EQ(view_->shownList(), view_->iconList());
    EXPECT_EQ(view_->iconList()->viewMode(), QListView::IconMode);
    EXPECT_EQ(view_->iconList()->iconSize(), QSize(32, 32));
    view_->SetListStyle(1);
    EXPECT_EQ(view_->iconList()->iconSize(), QSize(16, 16));
    view_->SetListStyle(2);
    EXPECT_EQ(view_->iconList()->viewMode(), QListView::ListMode);
    EXPECT_EQ(view_->SelectedNames(), (QStringList{"A.txt", "with blank.txt"}));
    view_->SetListStyle(3);
    EXPECT_EQ(view_->shownList(), view_->list());
}

}  // namespace
}  // namespace tethra::usb_link::ui
