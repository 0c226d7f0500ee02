// The explorer's windows with the sizes a large grid gives them: the object
// list filled with 100,000 rows and sorted by a column, a tree node whose
// cache holds them, 10,000 child nodes read from a real server, the
// resident memory with the rows listed, and the longest time the
// user-interface thread goes without handling events while a large file is
// uploaded, and while four uploads run in the background.
//
//   ui_bench [--size-mib=N] [--rows=N] [--nodes=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "application/scanter_app.h"
#include "core/conn.h"
#include "core/log.h"
#include "core/login.h"
#include "document/scanter_doc.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "services/browse.h"
#include "services/manage.h"
#include "support/server_fixture.h"
#include "views/left_view.h"
#include "views/object_list_model.h"
#include "views/scanter_view.h"

namespace fs = std::filesystem;

namespace {

int sizeMib = 1024;
int rowCount = 100000;
int nodeCount = 10000;
const char* const kUser = "alice";
const char* const kPassword = "ui-bench-pw";

// Answers every prompt without a person: files to upload come from a list.
class BenchPrompts : public Prompts {
public:
    // Set before UploadFiles is called, which takes no file names itself and gets them through
    // chooseFiles.
    QStringList files;
    // Written to stderr, since a modal box would wait for a click that does not come.
    void message(QWidget*, const QString&, const QString& text, Icon) override {
        fprintf(stderr, "ui_bench: message: %s\n", text.toLocal8Bit().constData());
    }
    bool askYesNo(QWidget*, const QString&, const QString&) override { return true; }
    Overwrite askOverwrite(QWidget*, const QString&) override { return Overwrite::ReplaceAll; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(QWidget*, const QString&, const QString&) override { return files; }
    bool askText(QWidget*, const QString&, QString&) override { return false; }
    int runDialog(QDialog&) override { return QDialog::Rejected; }
    bool openLocalFile(const QString&) override { return true; }
    bool openUrl(const QString&) override { return true; }
};

// The resident size at this moment, not the peak, converted from the kernel's kB to MiB.
double residentMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Row i is fully determined by i: row 42 is file_000042.dat with size 1042. Names and sizes both
// rise with i and the time is the same throughout, so a benchmark that needs unsorted rows has to
// shuffle them.
std::vector<nimboWinDataobj> makeRows(const std::string& parent, int n) {
    std::vector<nimboWinDataobj> rows(n);
    for (int i = 0; i < n; ++i) {
        nimboWinDataobj& d = rows[i];
        char name[32];
        std::snprintf(name, sizeof name, "file_%06d.dat", i);
        d.name = name;
        d.parentColl = parent;
        d.owner = kUser;
        d.size = 1000 + i;
        d.modifyTime = "2026-12-21.15:50:44";
        d.rescName = "demoResc";
    }
    return rows;
}

// The windows, logged in on a real server or on a connection that is never
// used (figures that need no server).
class Explorer {
public:
    // The prompts are installed before the windows exist, so that no real dialog can open. The
    // connection and home path are set before BuildInitialNodes, which takes no arguments. From
    // here on the Explorer owns conn.
    explicit Explorer(ClientConn* conn) {
        setPrompts(&prompts);
        app.CreateWindows();
        doc = app.document();
        frame = app.frame();
        tree = frame->GetLeftPane();
        list = frame->GetRightPane();
        doc->conn = conn;
        // For user alice in demoZone this gives /demoZone/home/alice.
        doc->homePath = std::string("/") + conn->clientUser.koltZone + "/home/" + conn->clientUser.userName;
        tree->BuildInitialNodes();
        frame->resize(1000, 700);
        frame->show();
        settle();
    }
    ~Explorer() {
        doc->closing = true;
        // A socket above 0 marks a real connection. The offline one has -1 and static storage, and
        // must not be closed.
        if (doc->conn && doc->conn->sock > 0) closeConnection(doc->conn);
        // The windows are members and are destroyed after this body, so they no longer find the
        // closed connection.
        doc->conn = nullptr;
        setPrompts(nullptr);
    }
    // Handling one event can post others, so a single pass may leave work waiting.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Walks the whole tree and returns null when no node has the path. It finds only nodes that
    // were already inserted.
    QTreeWidgetItem* node(const std::string& path) const {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (CLeftView::collectionOf(*it)->fullPath == path) return *it;
        return nullptr;
    }

    // Declared before app so that it is destroyed after it: members go in reverse order.
    BenchPrompts prompts;
    CScanterApp app;
    CScanterDoc* doc;
    CMainFrame* frame;
    CLeftView* tree;
    CScanterView* list;
};

// One static object serves all the offline benchmarks, so it outlives each Explorer that points to
// it. The socket of -1 is what keeps the destructor from closing it.
ClientConn* offlineConn() {
    static ClientConn conn{};
    conn.sock = -1;
    std::strcpy(conn.clientUser.userName, kUser);
    std::strcpy(conn.clientUser.koltZone, "demoZone");
    return &conn;
}

std::unique_ptr<TestGrid> g_grid;

// Returns null on failure and closes a connection whose password was refused, so the caller has
// nothing to clean up and can simply skip its benchmark.
ClientConn* login() {
    RErrMsg err{};
    ClientConn* conn = openConnection(g_grid->host.c_str(), g_grid->port, kUser, g_grid->zone.c_str(), 0, &err);
    if (conn && loginWithPassword(conn, kPassword) < 0) {
        closeConnection(conn);
        conn = nullptr;
    }
    return conn;
}

void BM_FillList(benchmark::State& state) {
    Explorer x(offlineConn());
    // The listing is stored under this same path; it is the one the list view is meant to show.
    x.doc->currentCollection = x.doc->homePath;
    Listing rows{{}, makeRows(x.doc->homePath, rowCount)};
    for (auto _ : state) {
        // Emptied and settled before the clock starts, so each repetition fills an empty list and
        // clearing the old rows is not counted.
        x.list->ClearList();
        Explorer::settle();
        QElapsedTimer timer;
        timer.start();
        // Nothing here hands rows to the list directly: storing the listing is what fills it, and
        // the row count checked after the loop confirms that it did.
        x.doc->listings.store(x.doc->homePath, rows);
        // repaint draws at once, whereas update would only post a request. The pass over the
        // events then handles what the change posted.
        x.list->viewport()->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    if (x.list->rowCount() != rowCount) state.SkipWithError("the list does not hold every row");
    state.counters["rows"] = rowCount;
}

// A click on a column's header with the list holding rowCount rows in no
// order of theirs: names, sizes and times shuffled, 100 collections among
// them. The argument is the column.
void BM_SortByColumn(benchmark::State& state) {
    Explorer x(offlineConn());
    x.doc->currentCollection = x.doc->homePath;
    Listing rows{{}, makeRows(x.doc->homePath, rowCount)};
    // A fixed seed, so each of the three column runs sorts the same rows.
    std::mt19937 shuffle(42);
    std::shuffle(rows.dataobjs.begin(), rows.dataobjs.end(), shuffle);
    for (int i = 0; i < rowCount; ++i) {
        nimboWinDataobj& d = rows.dataobjs[i];
        d.size = static_cast<long long>(shuffle() % 10000000);
        // Days 10 to 29 and hours 10 to 19, as in 2026-12-17.13:50:44. That makes 200 different
        // times, so with 100,000 rows a sort by time meets long stretches of equal keys.
        d.modifyTime =
            "2026-12-" + std::to_string(10 + shuffle() % 20) + ".1" + std::to_string(shuffle() % 10) + ":50:44";
    }
    for (int i = 0; i < 100; ++i) {
        nimboWinCollection c;
        // Drawn from 1000 numbers, so two collections may get the same name and path.
        c.name = "coll " + std::to_string(shuffle() % 1000);
        c.fullPath = x.doc->homePath + "/" + c.name;
        rows.colls.push_back(c);
    }
    // Filling the list happens before the loop, so the figure holds the sort and the redraw alone.
    x.doc->listings.store(x.doc->homePath, rows);
    Explorer::settle();
    const int column = static_cast<int>(state.range(0));
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        x.list->sortByColumn(column, order);
        x.list->viewport()->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Turned round each time, so that a repetition does not find the rows already in the
        // wanted order.
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    if (x.list->rowCount() != rowCount + 100) state.SkipWithError("the list does not hold every row");
    state.counters["rows"] = rowCount + 100;
}

void BM_SelectCachedNode(benchmark::State& state) {
    Explorer x(offlineConn());
    QTreeWidgetItem* user = x.node(x.doc->homePath);
    QTreeWidgetItem* home = user->parent();
    // Stored before the node is selected, so that the rows come from the cache; the offline
    // connection could not deliver them.
    x.doc->listings.store(x.doc->homePath, {{}, makeRows(x.doc->homePath, rowCount)});
    double rss = 0;
    for (auto _ : state) {
        // Selecting the parent first makes the timed selection a real change; Qt signals nothing
        // when the current item is set again.
        x.tree->setCurrentItem(home);
        Explorer::settle();
        QElapsedTimer timer;
        timer.start();
        x.tree->setCurrentItem(user);
        x.list->viewport()->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Read after the time is taken, while the rows are listed. The last repetition's value is
        // the one reported.
        rss = residentMib();
    }
    if (x.list->rowCount() != rowCount) state.SkipWithError("the list does not hold every row");
    // Two copies of every row: the document's listing and the list's rows.
    state.counters["explorer_rss_MiB"] = rss;
}

void BM_InsertChildNodes(benchmark::State& state) {
    ClientConn* conn = login();
    if (!conn) {
        state.SkipWithError("cannot log in");
        return;
    }
    Explorer x(conn);
    const std::string parent = x.doc->homePath + "/many";
    QTreeWidgetItem* user = x.node(x.doc->homePath);
    x.tree->setCurrentItem(user);
    // The node for the child collections has to be in the tree before childWithPath can find it,
    // so the user's node is selected and refreshed first.
    x.tree->Refresh();
    QTreeWidgetItem* many = CLeftView::childWithPath(user, parent);
    if (!many) {
        state.SkipWithError("no collection with the child collections");
        // x already owns the connection, and its destructor closes it on this way out too.
        return;
    }
    double listing = 0;
    for (auto _ : state) {
        std::vector<nimboWinCollection> colls;
        auto t0 = std::chrono::steady_clock::now();
        // The same listing is asked for on its own to learn the server's share, which is then
        // taken off the whole read.
        nimboWinGetChildCollections(conn, parent, colls);
        listing = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        QElapsedTimer timer;
        timer.start();
        x.doc->ReadListing(parent);
        // Expanded inside the timed span, so that showing the children counts as well; collapsed
        // again below for the next repetition.
        many->setExpanded(true);
        x.tree->viewport()->repaint();
        QCoreApplication::processEvents();
        // The tree's share: the whole read less the listing it waits for.
        const double whole = timer.nsecsElapsed() / 1e9;
        // The two listings are separate requests and their times differ. With 0.55 s for the whole
        // and 0.40 s for the listing the tree gets 0.15 s; if the listing alone took longer, the
        // result is held at 0.
        state.SetIterationTime(std::max(0.0, whole - listing));
        many->setExpanded(false);
    }
    if (many->childCount() != nodeCount) state.SkipWithError("the node does not hold every child");
    state.counters["server_listing_ms"] = listing * 1000;
}

// A file of bytes that holds nothing on the disk; false when it cannot be
// made.
bool sparseFile(const std::string& path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // ftruncate extends the empty file without writing data, and the gap reads as zeros. It is not
    // called when the open failed.
    const bool sized = fd >= 0 && ::ftruncate(fd, bytes) == 0;
    if (fd >= 0) ::close(fd);
    return sized;
}

// The longest time the user-interface thread goes without handling events
// while it lives: a 1 ms timer that notes the gaps between its ticks.
class StallWatch {
public:
    // The stopwatch starts before the timer, so the first gap is counted from the construction of
    // the watch.
    StallWatch() {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
        sinceTick_.start();
        ticker_.start();
    }
    // Also runs at every tick.
    std::function<void()> onTick;
    // The extra tick closes the gap still open. If the thread was blocked for 0.8 s up to this
    // call, no timer event has recorded that yet, and without it the stall would be missed. It
    // runs onTick once more too.
    double longestSeconds() {
        tick();
        return longest_ / 1e9;
    }

private:
    void tick() {
        longest_ = std::max(longest_, sinceTick_.nsecsElapsed());
        // Restarted before onTick runs, so time spent in the callback belongs to the next gap.
        sinceTick_.restart();
        if (onTick) onTick();
    }
    // Fires only while this thread handles events, which is exactly what makes a blocked thread
    // visible as a long gap.
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
};

void BM_UploadLongestStall(benchmark::State& state) {
    ClientConn* conn = login();
    if (!conn) {
        state.SkipWithError("cannot log in");
        return;
    }
    Explorer x(conn);
    x.frame->FillResourceBox({"demoResc"}, "demoResc");
    x.frame->resourceBox()->setCurrentIndex(0);
    const std::string big = g_grid->root + "/../ui-bench-upload.bin";
    // The cast comes before the shift: 2048 MiB shifted by 20 bits would no longer fit in an int.
    if (!sparseFile(big, static_cast<off_t>(sizeMib) << 20)) {
        state.SkipWithError("cannot make the upload file");
        return;
    }
    x.prompts.files = {QString::fromStdString(big)};
    x.doc->overwriteOnUpload = 1;        // every repetition replaces the same object
    x.doc->backgroundTransfers = false;  // the upload with the window blocked
    for (auto _ : state) {
        // Created right before the upload, so that building the windows does not count as a stall.
        StallWatch watch;
        std::vector<nimboWinDataobj> out;
        const int status = x.doc->UploadFiles(x.doc->homePath, out);
        if (status != 0) state.SkipWithError("the upload failed");
        // The time reported is the longest gap, not how long the upload took.
        state.SetIterationTime(watch.longestSeconds());
    }
    state.counters["upload_MiB"] = sizeMib;
    fs::remove(big);
}

// The longest time the window goes without handling events while four
// uploads of sizeMib/4 each run in the background, one per connection, and
// the user browses: the home collection read again every 50 ms.
void BM_FourTransfersLongestStall(benchmark::State& state) {
    ClientConn* conn = login();
    if (!conn) {
        state.SkipWithError("cannot log in");
        return;
    }
    Explorer x(conn);
    x.doc->loginPassword = kPassword;
    x.doc->backgroundTransfers = true;
    x.doc->transfersAtOnce = 4;
    x.doc->overwriteOnUpload = 1;  // every repetition replaces the same objects
    x.frame->FillResourceBox({"demoResc"}, "demoResc");
    x.frame->resourceBox()->setCurrentIndex(0);
    const std::string dir = g_grid->root + "/../ui-bench-four";
    fs::create_directories(dir);
    x.prompts.files.clear();
    for (int i = 0; i < 4; ++i) {
        const std::string path = dir + "/part-" + std::to_string(i) + ".bin";
        // Shifted before it is divided, so small sizes are not rounded to nothing: 1 MiB gives
        // four files of 256 KiB, and 1024 MiB four of 256 MiB.
        if (!sparseFile(path, (static_cast<off_t>(sizeMib) << 20) / 4)) {
            state.SkipWithError("cannot make the upload files");
            return;
        }
        x.prompts.files << QString::fromStdString(path);
    }
    // Reported as running_at_once, to show whether the uploads really overlapped; with a lower
    // number than 4 the stall was measured under less load.
    int mostRunning = 0;
    for (auto _ : state) {
        StallWatch watch;
        watch.onTick = [&] {
            int running = 0;
            // The comparison adds 1 for a running transfer and 0 for another. This runs on the
            // user-interface thread at each tick, so its own cost is part of the gaps.
            for (const TransferEntry& e : x.doc->transfers.snapshot()) running += e.state == TransferState::Running;
            mostRunning = std::max(mostRunning, running);
        };
        QTimer browse;
        browse.setInterval(50);
        QObject::connect(&browse, &QTimer::timeout, [&] { x.doc->ReadListing(x.doc->homePath); });
        browse.start();
        std::vector<nimboWinDataobj> out;
        // The uploads go on after this call. The loop below handles events until none is busy,
        // which is also what lets the watch and the browsing timer fire.
        x.doc->UploadFiles(x.doc->homePath, out);
        while (x.doc->transfers.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Taken before the results are examined, so that work is not counted as a stall.
        state.SetIterationTime(watch.longestSeconds());
        for (const TransferEntry& e : x.doc->transfers.snapshot())
            if (e.state != TransferState::Finished) state.SkipWithError("an upload failed");
        // Otherwise the snapshots of a later repetition would still hold these entries.
        x.doc->transfers.clearFinished();
    }
    state.counters["upload_MiB"] = sizeMib;
    state.counters["running_at_once"] = mostRunning;
    fs::remove_all(dir);
}

// A failure throws out of main before any benchmark runs, since a tree with too few children would
// give a meaningless figure.
void seedManyCollections() {
    ClientConn* conn = login();
    if (!conn) throw std::runtime_error("cannot log in");
    const std::string parent = g_grid->home(kUser) + "/many";
    nimboWinCreateCollection(conn, parent);
    for (int i = 0; i < nodeCount; ++i) {
        char name[32];
        // The slash is part of the name, so child 42 becomes the parent's path followed by
        // /coll_00042.
        std::snprintf(name, sizeof name, "/coll_%05d", i);
        if (nimboWinCreateCollection(conn, parent + name) < 0)
            throw std::runtime_error("cannot create " + parent + name);
    }
    closeConnection(conn);
}

// Takes out an option once a number has been read from it and keeps the rest for
// benchmark::Initialize. Something like "--rows=abc" yields no number and stays in argv.
void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--size-mib=%d", &sizeMib) == 1) continue;
        if (std::sscanf(argv[i], "--rows=%d", &rowCount) == 1) continue;
        if (std::sscanf(argv[i], "--nodes=%d", &nodeCount) == 1) continue;
        argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

BENCHMARK(BM_FillList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// Each column is a run of its own with a new Explorer. Six repetitions give three sorts in each
// direction.
BENCHMARK(BM_SortByColumn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->ArgName("column")
    ->Arg(ObjectListModel::Name)
    ->Arg(ObjectListModel::Size)
    ->Arg(ObjectListModel::ModifiedTime);
BENCHMARK(BM_SelectCachedNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertChildNodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadLongestStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FourTransfersLongestStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    parseSizes(argc, argv);
    // Has to be set before the QApplication is built, which chooses its platform then. A value
    // already in the environment is kept, so the windows can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sends Qt's standard paths to test folders, away from the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    setLogVerbosity(2);
    // Must exist before the first widget, and so before any benchmark builds an Explorer.
    QApplication qtApp(argc, argv);
    g_grid = TestGrid::start({.users = {{kUser, kPassword}}});
    seedManyCollections();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released here and not with the other globals after main, while qtApp still exists.
    g_grid.reset();
    return 0;
}
