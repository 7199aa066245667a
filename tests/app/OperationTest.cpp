// The window with the component's threads at work: an image is built while the window's
// event loop runs, the progress display reads the counters the workers update, the completion
// event arrives on the window's thread, and closing the window during an operation ends it.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <chrono>
#include <cstring>
#include <thread>

#include "AppFixture.h"
#include "engine/component/DiscBurner.h"

using namespace kav;
using namespace kav::app;
using namespace kav::app::test;

namespace {

// A memory file whose bytes come slowly, so that the operation lasts long enough to be watched.
void InsertSlowFile(TDiscBurner& burner, std::uint32_t bytes, std::chrono::milliseconds pause)
{
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u's';
    fd.nFileSizeLow = bytes;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    QVERIFY(burner.InsertMemoryFileW(u"\\", fd, [pause](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) {
        std::this_thread::sleep_for(pause);
        std::memset(b, 0x5A, n);
    }) != nullptr);
}

}  // namespace

class OperationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TVirtualHome> Home;
    TUserAnswers Answers;

private slots:
    void initTestCase() { UseEnglishNumbers(); }
    void init() { Home = std::make_unique<TVirtualHome>(); }
    void cleanup() { Home.reset(); }

    void anImageBuildIsShownAndReportedOnTheWindowThread()
    {
        auto frm = MakeWindow(Answers);
        TDiscBurner& burner = frm->Burner();
        bool done = false, failed = true;
        QThread* reportedOn = nullptr;
        burner.OnWriteDone = [&](TObject*, std::uint8_t, bool writeFailed) {
            done = true;
            failed = writeFailed;
            reportedOn = QThread::currentThread();
        };
        burner.ClearAll();
        InsertSlowFile(burner, 12u << 20, std::chrono::milliseconds(4));
        burner.Prepare();
        burner.SetCacheSize(2);
        const QString image = Home->Path() + "/out.iso";
        QVERIFY(burner.BuildISOImage(image.toLocal8Bit().constData()));

        QTRY_VERIFY_WITH_TIMEOUT(burner.BlocksWritten() > 0 || done, 20000);
        QVERIFY2(!done, "the operation ended before it could be watched");
        frm->tmrwriteTimer();
        QCOMPARE(frm->lblstatus->text(), " WRITING ");
        QVERIFY2(QRegularExpression(R"(^[\d,]+\.\d\d/[\d,]+\.\d\d MB \(\d+\.\d\d%\) @ \d+\.\d\d KB/s$)")
                     .match(frm->lblsize->text())
                     .hasMatch(),
                 qPrintable(frm->lblsize->text()));
        QCOMPARE(frm->pb->maximum(), int(burner.ImageSize()));
        QVERIFY(frm->pb->value() > 0);
        QCOMPARE(frm->scs->maximum(), 2 * 1024);

        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);  // the event loop ran the component's queue
        QVERIFY(!failed);
        QCOMPARE(reportedOn, frm->thread());
        QCOMPARE(QFileInfo(image).size(), qint64(burner.ImageSize()) * 2048);
        QTRY_VERIFY(!burner.OperationRunning());
        frm->tmrwriteTimer();
        QCOMPARE(frm->lblstatus->text(), " IDLE ");
    }

    // Closing the window ends the program at any time; a running operation is stopped.
    void closingTheWindowStopsARunningOperation()
    {
        auto frm = MakeWindow(Answers);
        TDiscBurner& burner = frm->Burner();
        bool reported = false;
        burner.OnWriteDone = [&](TObject*, std::uint8_t, bool) { reported = true; };
        burner.ClearAll();
        InsertSlowFile(burner, 64u << 20, std::chrono::milliseconds(5));
        burner.Prepare();
        const QString image = Home->Path() + "/stopped.iso";
        QVERIFY(burner.BuildISOImage(image.toLocal8Bit().constData()));
        QTRY_VERIFY_WITH_TIMEOUT(burner.BlocksWritten() > 0, 20000);
        QElapsedTimer clock;
        clock.start();
        frm.reset();
        QVERIFY2(clock.elapsed() < 10000, "closing waited for the whole operation");
        QVERIFY(!reported);
        QVERIFY(QFileInfo(image).size() < qint64(64) << 20);  // stopped, not written to the end
    }
};

QTEST_MAIN(OperationTest)
#include "OperationTest.moc"
