// The window's texts without a drive: sizes, time stamps, the table look-ups, udev's events,
// and the progress display read from a scripted component.
#include <QFileInfo>
#include <QTest>

#include <deque>
#include <map>
#include <vector>

#include "app/DeviceWatch.h"
#include "app/Display.h"
#include "app/Progress.h"
#include "engine/Status.h"

using namespace kav;
using namespace kav::app;

namespace {

// A component as the display sees it: scripted values, and every read written down in order.
class TScriptedSource final : public TProgressSource {
public:
    // What ComponentStatus reports; progress() sets it to the same status it passes to
    // UpdateProgress.
    std::uint16_t Status = csIdle;
    // Read with operator[], so a name the row does not script reads as 0 and is added to the map.
    std::map<std::string, std::uint32_t> Values;
    // Each speed read takes the front value; once the queue is empty, speed reads give 0.
    std::deque<std::uint16_t> Speeds;  // successive measurements
    // Every getter appends its name here, so a row can check exactly which values the display
    // reads, how often and in what order.
    std::vector<std::string> Reads;

    std::uint16_t ComponentStatus() override { return std::uint16_t(Read("ComponentStatus", Status)); }
    std::uint32_t ImageSize() override { return Value("ImageSize"); }
    std::uint32_t BlocksWritten() override { return Value("BlocksWritten"); }
    std::uint16_t BMWriteSpeed() override { return Speed("BMWriteSpeed"); }
    std::uint32_t VerifySize() override { return Value("VerifySize"); }
    std::uint32_t VerifyProgress() override { return Value("VerifyProgress"); }
    std::uint16_t BMReadSpeed() override { return Speed("BMReadSpeed"); }
    std::uint32_t SmartReferencesSize() override { return Value("SmartReferencesSize"); }
    std::uint32_t SmartReferencesProgress() override { return Value("SmartReferencesProgress"); }
    std::uint32_t CacheSize() override { return Value("CacheSize"); }
    std::uint32_t CachePosition() override { return Value("CachePosition"); }
    std::uint32_t DeviceBufferSize() override { return Value("DeviceBufferSize"); }
    std::uint32_t DeviceBufferPosition() override { return Value("DeviceBufferPosition"); }

private:
    std::uint32_t Read(const char* name, std::uint32_t value)
    {
        Reads.emplace_back(name);
        return value;
    }
    std::uint32_t Value(const char* name) { return Read(name, Values[name]); }
    std::uint16_t Speed(const char* name)
    {
        std::uint16_t v = 0;
        if (!Speeds.empty()) {
            v = Speeds.front();
            Speeds.pop_front();
        }
        return std::uint16_t(Read(name, v));
    }
};

using Values = std::map<std::string, std::uint32_t>;
using ReadList = std::vector<std::string>;

}  // namespace

// Lets QTest data columns hold these standard containers.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(ReadList)

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    // A fixed locale makes the grouping and decimal signs in the expected texts predictable.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void formatSize_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
        // Below 1024 bytes the count is shown whole with a bare B; from 1024 bytes on it is
        // scaled, with two decimals.
        QTest::newRow("0") << en << qint64(0) << "0B";
        QTest::newRow("1023") << en << qint64(1023) << "1023B";
        QTest::newRow("1024") << en << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << en << qint64(1536) << "1.50 KB";
        // One byte short of a MiB stays in KB: 1048575 / 1024 = 1023.999, which rounds to 1,024.00
        // instead of moving to MB.
        QTest::newRow("1048575") << en << qint64(1048575) << "1,024.00 KB";
        QTest::newRow("1048576") << en << qint64(1048576) << "1.00 MB";
        QTest::newRow("1073741823") << en << qint64(1073741823) << "1,024.00 MB";
        QTest::newRow("1073741824") << en << qint64(1073741824) << "1.00 GB";
        // GB is the largest unit, so 5 TiB is 5 * 1024 GB, shown as 5,120.00.
        QTest::newRow("5 TiB") << en << (qint64(5) << 40) << "5,120.00 GB";
        // German swaps the signs: a comma for decimals, a dot for grouping.
        QTest::newRow("German 1536") << de << qint64(1536) << "1,50 KB";
        QTest::newRow("German 1048575") << de << qint64(1048575) << "1.024,00 KB";
    }
    void formatSize()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QLocale::setDefault(locale);
        QCOMPARE(FormatSize(bytes), text);
        // Restores the default so later rows and tests format in English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void folderSizeOfARealTree()
    {
        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath("x/y/z"));
        qint64 top = 0, all = 0;
        int n = 0;
        for (const QString& dir : {QString(), QString("x"), QString("x/y"), QString("x/y/z")}) {
            for (int i = 0; i < 3; ++i) {
                QFile f(tree.path() + "/" + dir + "/f" + QString::number(i));
                QVERIFY(f.open(QIODevice::WriteOnly));
                // n runs from 1 to 12 across the four folders, so the top folder holds 100, 201
                // and 302 bytes and x holds 400, 501 and 602.
                const qint64 size = 100 * ++n + i;
                QVERIFY(f.resize(size));
                all += size;
                if (dir.isEmpty()) top += size;
            }
        }
        // A link to a file adds that file's size: x/f0 is 400 bytes, so the expected top-level
        // total is 603 + 400 = 1003.
        QVERIFY(QFile::link(tree.path() + "/x/f0", tree.path() + "/link-to-file"));  // the file's size again
        all += QFileInfo(tree.path() + "/x/f0").size();
        top += QFileInfo(tree.path() + "/x/f0").size();
        QVERIFY(QFile::link(tree.path() + "/gone", tree.path() + "/dangling"));      // nothing
        // A link from deep in the tree back to x forms a cycle; the expected total counts x's
        // files once, so the walk must not enter x a second time.
        QVERIFY(QFile::link(tree.path() + "/x", tree.path() + "/x/y/z/up"));         // a loop, counted once
        // true sums the whole tree, false only the top folder's entries; a missing folder gives 0.
        QCOMPARE(FolderSize(tree.path(), true), all);
        QCOMPARE(FolderSize(tree.path(), false), top);
        QCOMPARE(FolderSize(tree.path() + "/missing", true), 0);
    }

    void logTimestamp()
    {
        // Hours are dropped, leaving minutes, seconds and three-digit milliseconds, so
        // 14:07:05.042 shows as 07:05:042.
        QCOMPARE(LogTimestamp(QTime(14, 7, 5, 42)), "07:05:042");
        QCOMPARE(LogTimestamp(QTime(0, 59, 59, 999)), "59:59:999");
        // Without an argument the current time is used, so only the shape of the text is checked.
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\d$").match(LogTimestamp()).hasMatch());
    }

    void tableLookUps()
    {
        QCOMPARE(StatusName(csIdle), " IDLE ");
        QCOMPARE(StatusName(csGeneratingSmartReferences), " GEN. SM. REF ");
        // Values outside the tables are named by their number; a status keeps the padding spaces
        // even then.
        QCOMPARE(StatusName(12), " STATUS 12 ");
        QCOMPARE(MediumName(mtDVDPLUSRW), "DVDPLUSRW");
        QCOMPARE(MediumName(mtDDCDRW), "DDCDRW");
        QCOMPARE(MediumName(mtDDCDRW + 1), "MEDIUM 23");
        QCOMPARE(YesNo(true), "YES");
        QCOMPARE(YesNo(false), "NO");
    }

    void udevEvents()
    {
        // For change events the last two fields decide: both set is an arrival, only the first a
        // removal, only the second no event.
        QCOMPARE(UdevDeviceChange("change", "1", "1"), std::optional<unsigned>(DBT_DEVICEARRIVAL));
        QCOMPARE(UdevDeviceChange("change", "1", ""), std::optional<unsigned>(DBT_DEVICEREMOVECOMPLETE));
        QCOMPARE(UdevDeviceChange("change", "", "1"), std::optional<unsigned>());  // an eject request, a refresh
        // add and remove map directly whatever the fields; other actions such as bind give no
        // event.
        QCOMPARE(UdevDeviceChange("add", "", ""), std::optional<unsigned>(DBT_DEVICEARRIVAL));
        QCOMPARE(UdevDeviceChange("remove", "", ""), std::optional<unsigned>(DBT_DEVICEREMOVECOMPLETE));
        QCOMPARE(UdevDeviceChange("bind", "", ""), std::optional<unsigned>());
    }

    void progress_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QList<int>>("speeds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("bars");  // pb max, pb, speed bar, scs max, scs, dbs max, dbs
        QTest::addColumn<QString>("state");
        QTest::addColumn<ReadList>("reads");
        // The states progress() gives the bars before the call; a row that expects them checks
        // that those bars were left alone.
        const QList<int> untouched{77, 7, 5, 88, 8, 99, 9};
        // Reads while writing or closing a track: the status twice, the sizes, the write speed
        // twice, the cache and device-buffer values, then the status again for the label.
        const ReadList writing{"ComponentStatus", "ComponentStatus", "ImageSize", "BlocksWritten", "BMWriteSpeed",
                               "BMWriteSpeed", "CacheSize", "CachePosition", "DeviceBufferSize",
                               "DeviceBufferPosition", "ComponentStatus"};
        // Cache size 32 ends as a maximum of 32768 and position 16 MiB as 16384, so that bar
        // counts in units of 1024 bytes; the device-buffer bar takes bytes as they are.
        const Values ring{{"CacheSize", 32}, {"CachePosition", 16u << 20}, {"DeviceBufferSize", 4u << 20},
                          {"DeviceBufferPosition", 1u << 20}};
        auto with = [](Values v, const Values& more) {
            v.insert(more.begin(), more.end());
            return v;
        };

        // 2048 and 512 blocks of 2048 bytes are 4 MiB and 1 MiB, 25%; the first speed read (5540)
        // goes into the text, the second (60) onto the speed bar.
        QTest::newRow("writing, a quarter") << int(csWriting) << with(ring, {{"ImageSize", 2048}, {"BlocksWritten", 512}})
                                            << QList<int>{5540, 60} << "1.00/4.00 MB (25.00%) @ 5540.00 KB/s"
                                            << QList<int>{2048, 512, 60, 32768, 16384, 4194304, 1048576}
                                            << " WRITING " << writing;
        ReadList nothingYet = writing;
        // With no blocks written the first speed read is skipped and the text shows sizes only;
        // the one scripted speed, 60, reaches the bar.
        nothingYet.erase(nothingYet.begin() + 4);
        QTest::newRow("writing, nothing yet") << int(csWriting) << with(ring, {{"ImageSize", 2048}})
                                              << QList<int>{60} << "0.00/4.00 MB"
                                              << QList<int>{2048, 0, 60, 32768, 16384, 4194304, 1048576}
                                              << " WRITING " << nothingYet;
        // A 5 GiB image: 2097664 * 2048 bytes is 4,097 MB and 2097664 / 2621440 is 80.02%, so byte
        // counts past 32 bits must not wrap; the bar speed 21000 is clamped to the bar's 100.
        QTest::newRow("closing the track, above 4 GiB")
            << int(csClosingTrack) << with(ring, {{"ImageSize", 2621440}, {"BlocksWritten", 2097664}})
            << QList<int>{22160, 21000} << "4,097.00/5,120.00 MB (80.02%) @ 22160.00 KB/s"
            << QList<int>{2621440, 2097664, 100, 32768, 16384, 4194304, 1048576} << " CLOSING TRACK " << writing;
        // Verifying reads the status once at the start, uses the read speed and leaves the cache
        // and device-buffer bars alone; 1024 of 2048 blocks shows as 2.00/4.00 MB.
        QTest::newRow("verifying") << int(csVerifying) << Values{{"VerifySize", 2048}, {"VerifyProgress", 1024}}
                                   << QList<int>{10000, 30} << "2.00/4.00 MB (50.00%) @ 10000.00 KB/s"
                                   << QList<int>{2048, 1024, 30, 88, 8, 99, 9} << " VERIFYING "
                                   << ReadList{"ComponentStatus", "VerifySize", "VerifyProgress", "BMReadSpeed",
                                               "BMReadSpeed", "ComponentStatus"};
        // No speed is read and the status only at the end; 256 of 1024 blocks is 0.50/2.00 MB, and
        // the speed bar keeps its 5.
        QTest::newRow("smart references") << int(csGeneratingSmartReferences)
                                          << Values{{"SmartReferencesSize", 1024}, {"SmartReferencesProgress", 256}}
                                          << QList<int>{} << "0.50/2.00 MB (25.00%)"
                                          << QList<int>{1024, 256, 5, 88, 8, 99, 9} << " GEN. SM. REF "
                                          << ReadList{"SmartReferencesSize", "SmartReferencesProgress",
                                                      "ComponentStatus"};
        // With no progress to show, the size label keeps its earlier text, every bar keeps its
        // state and only the status is read, three times.
        QTest::newRow("aborting") << int(csAborting) << Values{} << QList<int>{} << "earlier" << untouched
                                  << " ABORTING " << ReadList{"ComponentStatus", "ComponentStatus", "ComponentStatus"};
        QTest::newRow("idle") << int(csIdle) << Values{} << QList<int>{} << "earlier" << untouched << " IDLE "
                              << ReadList{"ComponentStatus", "ComponentStatus", "ComponentStatus"};
    }
    void progress()
    {
        QFETCH(int, status);
        QFETCH(Values, values);
        QFETCH(QList<int>, speeds);
        QFETCH(QString, text);
        QFETCH(QList<int>, bars);
        QFETCH(QString, state);
        QFETCH(ReadList, reads);

        // Each bar starts with its own range and value, so a bar the display skips shows up in the
        // comparison.
        QProgressBar pb, speed, scs, dbs;
        QLabel lblsize("earlier"), lblstatus("status");
        pb.setRange(0, 77);
        pb.setValue(7);
        speed.setRange(0, 100);
        speed.setValue(5);
        scs.setRange(0, 88);
        scs.setValue(8);
        dbs.setRange(0, 99);
        dbs.setValue(9);
        TScriptedSource source;
        source.Status = std::uint16_t(status);
        source.Values = values;
        for (int s : speeds) source.Speeds.push_back(std::uint16_t(s));

        // The status is passed in and is also offered by the source, whose ComponentStatus reads
        // are recorded.
        UpdateProgress(std::uint16_t(status), source, TProgressView{&pb, &lblsize, &speed, &scs, &dbs, &lblstatus});
        QCOMPARE(lblsize.text(), text);
        QCOMPARE((QList<int>{pb.maximum(), pb.value(), speed.value(), scs.maximum(), scs.value(), dbs.maximum(),
                             dbs.value()}),
                 bars);
        QCOMPARE(lblstatus.text(), state);
        // Compared in order, so an extra or reordered read fails the row.
        QCOMPARE(source.Reads, reads);
    }

    void barsTakeCountsBeyondTheirRange()
    {
        QProgressBar bar;
        SetBar(bar, 0, 0);  // an empty range would make it a busy indicator
        // SetBar avoids that by keeping the maximum at 1.
        QCOMPARE(bar.maximum(), 1);
        // Counts beyond int range are scaled down: the maximum stays positive and half the count
        // lands at max / 2 + 1.
        SetBar(bar, 0xFFFFFFFFull, 0x80000000ull);
        QVERIFY(bar.maximum() > 0);
        QCOMPARE(bar.value(), bar.maximum() / 2 + 1);
        bar.setRange(0, 100);
        // SetBarPosition clamps a value above the range to the maximum.
        SetBarPosition(bar, 5540);
        QCOMPARE(bar.value(), 100);
    }
};

// Generates main, which runs each private slot, every _data slot feeding the slot of the same name
// row by row.
QTEST_MAIN(DisplayTest)
#include "DisplayTest.moc"
